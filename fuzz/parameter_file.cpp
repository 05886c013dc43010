// The parameter file loader on arbitrary file contents: a file of any other size than 1052 bytes
// is refused whole; a file of that size is taken byte for byte, and every module page shows its
// block (as a load does) and reads it back from its fields without trouble.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "blocks/parameter_file.h"
#include "fuzz/page_host.h"
#include "fuzz/scratch_dir.h"

using namespace kestrix;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

struct ModulePages {
    fuzz::FuzzHost host;
    std::vector<std::unique_ptr<pages::SheetPage>> pages;
};

ModulePages& modulePages() {
    static ModulePages all = [] {
        ModulePages p;
        return p;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startOffscreenApplication();
    ModulePages& all = modulePages();
    for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
        if (b.page) all.pages.push_back(fuzz::makePage(*b.page, &all.host));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratchDir() / blocks::kDefaultParameterFileName;
    fuzz::writeFile(path, data, size);

    blocks::ParameterFile file;
    file.bytes.fill(0xA5);
    const blocks::ParameterFile untouched = file;
    std::size_t actual = 0;
    const blocks::ParameterFileRead result = blocks::readParameterFile(path, file, &actual);
    require(actual == size, "the size found is the file's size");
    if (size != blocks::kParameterFileSize) {
        require(result == blocks::ParameterFileRead::WrongSize, "a file of another size is refused");
        require(file.bytes == untouched.bytes, "a refused file changes nothing");
        return 0;
    }
    require(result == blocks::ParameterFileRead::Loaded, "a file of the right size is loaded");
    require(std::equal(file.bytes.begin(), file.bytes.end(), data), "taken byte for byte");

    for (const auto& page : modulePages().pages) {
        auto& module = dynamic_cast<pages::ModulePage&>(*page);
        const auto block = file.block(module.pageCode());
        require(block.size() == module.block().size(), "the file's block has the page's size");
        std::copy(block.begin(), block.end(), module.block().begin());
        module.showBlock();
        module.readFields();
        module.showBlock();
    }
    return 0;
}
