// Systems without a registry.
#include "fetch/proxy_registry.h"

namespace vantorix::fetch {

std::unique_ptr<ProxyRegistry> system_proxy_registry() {
    return nullptr;
}

}  // namespace vantorix::fetch
