/*
 * Converts GBK text to UTF-8 with one iconv descriptor per thread, resuming after each bad byte.
 * The descriptor carries state between calls, so it is reset before each text and after each
 * error.
 */
#include "cli/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace kestrix::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Converter {
  public:
    Converter() : cd_(iconv_open("UTF-8", "GBK")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert GBK to UTF-8 on this system");
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string convert(std::string_view in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        // Roomy for ordinary text; if it still fills up, E2BIG just starts another round with the
        // buffer empty.
        std::vector<char> buf(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        while (srcLeft > 0) {
            char* dst = buf.data();
            std::size_t dstLeft = buf.size();
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            // Appended before the result is checked, because iconv may have converted part of the
            // input before it failed.
            out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // EILSEQ, or EINVAL for a lead byte cut off at the end: mark it and skip one byte.
            out += kReplacement;
            ++src;
            --srcLeft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
    // An iconv descriptor must not be used by two threads at once.
    thread_local Converter converter;
    return converter.convert(gbk);
}

}  // namespace kestrix::cli
