// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The airspace dialogs: edit or create one airspace as OpenAir text with its
// warning distance, the segment accuracy (CtrSegError), and the notice for
// an airspace dropped while reading.
#include <cstdint>
#include <string>

#include "airspace/ctr.h"
#include "app/frame/form.h"

namespace kestrum {

// "Edit CTR" / "New CTR": the warning distance and the text of the record
// (write_openair_single, or the new-record template). OK parses the text;
// afterwards records() holds what it gave, each with the warning distance.
class CtrEditForm : public Form {
public:
    CtrEditForm(std::string caption, int32_t warningDistance, std::string text);
    bool accept(std::string& error, std::string& errorCaption) override;
    CtrList& records() { return records_; }

private:
    CtrList records_;
};

// "Set max. segment error": CtrSegError in whole metres, at least 1.
class CtrAccuracyForm : public Form {
public:
    explicit CtrAccuracyForm(uint32_t segError);
    bool accept(std::string& error, std::string& errorCaption) override;
    uint32_t segError() const { return segError_; }

private:
    uint32_t segError_;
};

// "CTR error notification" for an airspace dropped while reading; the
// check box asks to skip further notifications of this read.
class CtrNoticeForm : public Form {
public:
    explicit CtrNoticeForm(const std::string& text);
    bool skipFurther() const { return number("skip") != 0; }
};

}  // namespace kestrum
