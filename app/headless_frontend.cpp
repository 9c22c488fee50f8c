/*
 * Windowless front end: boxes go to stderr and get the cautious answer (Cancel, or No for yes/no),
 * and closing the window exits the Qt event loop if an application exists.
 */
#include "app/headless_frontend.h"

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

void HeadlessFrontEnd::close_window() {
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

}  // namespace kestrum
