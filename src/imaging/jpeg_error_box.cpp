#include "imaging/jpeg_error_box.h"

#include <jerror.h>

namespace imaging::jpeg {
namespace {

[[noreturn]] void fail(j_common_ptr cinfo) {
  ErrorBox& box = *static_cast<ErrorBox::Manager*>(cinfo->err)->owner;
  box.code = cinfo->err->msg_code;
  (*cinfo->err->format_message)(cinfo, box.message);
  std::longjmp(box.jump, 1);
}

void errorExit(j_common_ptr cinfo) { fail(cinfo); }

// Level -1 is a warning; higher levels are trace messages, which say nothing about the pixels.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && !isHarmlessWarning(cinfo->err->msg_code)) fail(cinfo);
}

}  // namespace

ErrorBox::ErrorBox() {
  jpeg_std_error(&manager);
  manager.owner = this;
  manager.error_exit = &errorExit;
  manager.emit_message = &emitMessage;
}

bool isHarmlessWarning(int code) {
  switch (code) {
    case JWRN_JFIF_MAJOR:   // a JFIF revision newer than 1.x: the segment is only metadata
    case JWRN_ADOBE_XFORM:  // an unknown Adobe transform code: the colour model rules cover it
      return true;
    default:
      // Premature end, markers inside entropy-coded data, bad Huffman codes, restart
      // resynchronisation, extraneous bytes, bad progression: each means pixels libjpeg lost
      // or made up.
      return false;
  }
}

}  // namespace imaging::jpeg
