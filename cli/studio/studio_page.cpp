/*
 * Fills the two markers of the embedded HTML with the embedded style and script on the first call,
 * and hands out that same string from then on.
 */
#include "studio_page.h"

extern const char kStudioPageHtml[];
extern const char kStudioPageCss[];
extern const char kStudioPageJs[];

namespace {

// Replaces the first occurrence only; a missing marker leaves the text unchanged.
void replace(std::string& text, const std::string& marker, const std::string& with) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
}

}  // namespace

const std::string& studio_page() {
  static const std::string page = [] {
    std::string html = kStudioPageHtml;
    replace(html, "/*@STUDIO_CSS@*/", kStudioPageCss);
    replace(html, "/*@STUDIO_JS@*/", kStudioPageJs);
    return html;
  }();
  return page;
}
