#include "presentation/manage_website.h"

namespace sheetlens {

void manageWebsite::OpenLink() {
    if (platform().urlOpener) {
        platform().urlOpener->Open(URL);
    }
}

}  // namespace sheetlens
