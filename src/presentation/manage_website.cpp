/*
 * Passes the stored link to the shared opener on request.
 */
#include "presentation/manage_website.h"

#include "presentation/links.h"

namespace sheetlens {

void manageWebsite::OpenLink() {
    OpenUrl(*this, URL);
}

}  // namespace sheetlens
