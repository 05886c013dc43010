#pragma once

#include <string>
#include <string_view>

namespace kestrix::cli {

// GBK (code page 936) bytes as UTF-8, through the C library's iconv. A byte sequence that is not
// GBK becomes U+FFFD and decoding goes on after it, so a damaged module text still shows the rest.
std::string gbkToUtf8(std::string_view gbk);

}  // namespace kestrix::cli
