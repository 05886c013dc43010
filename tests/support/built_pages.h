#pragma once

// Pages of the real sheet with their widgets: the sheet builds a page when it is first shown,
// so a test that reaches a page's widgets without showing it builds it first.

#include "app/sheet.h"
#include "pages/sheet_page.h"

namespace kestrix::testing {

// `page` of `sheet`, built and placed in its tab as its first show does.
template <typename Page>
Page* built(app::Sheet& sheet, Page* page) {
    for (int i = 0; i < sheet.pageCount(); ++i)
        if (sheet.page(i) == page) sheet.builtPage(i);
    return page;
}

inline void buildEveryPage(app::Sheet& sheet) {
    for (int i = 0; i < sheet.pageCount(); ++i) sheet.builtPage(i);
}

}  // namespace kestrix::testing
