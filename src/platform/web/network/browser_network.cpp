/*
 * Starts the page's connection watch on construction; each IsReachable call then asks the page
 * afresh.
 */
#include "platform/web/network/browser_network.h"

extern "C" {
void sheetlens_network_watch();
int sheetlens_network_online();
}

namespace sheetlens {

BrowserNetwork::BrowserNetwork() {
    sheetlens_network_watch();
}

bool BrowserNetwork::IsReachable() const {
    return sheetlens_network_online() != 0;
}

}  // namespace sheetlens
