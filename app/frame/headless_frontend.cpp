// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/headless_frontend.h"

#include <QCoreApplication>

#include <cstdio>

namespace kestrum {

int HeadlessFrontEnd::show_box(BoxKind kind, const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    switch (kind) {
        case BoxKind::OkCancel:
        case BoxKind::YesNoCancel: return kBoxCancel;
        case BoxKind::YesNo: return kBoxNo;
        default: return 0;
    }
}

bool HeadlessFrontEnd::choose_rows(ChoiceRequest& request) {
    std::fprintf(stderr, "%s: no window to choose in (%zu to choose from); name them with /TRACK=\n",
                 request.title.c_str(), request.rows.size());
    request.chosen.clear();
    return false;
}

void HeadlessFrontEnd::close_window() {
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

}  // namespace kestrum
