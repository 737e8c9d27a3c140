// Read access to the current user's Internet Settings in the Windows
// registry, behind an interface so the proxy discovery can be exercised
// on any system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantorix::fetch {

// An open registry key; closed when the object is destroyed.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // Read one value. Throw vantorix::Error with a description when the
    // value is absent, unreadable or of another type.
    virtual std::uint32_t read_dword(const std::string& name) = 0;
    virtual std::string read_string(const std::string& name) = 0;  // UTF-8
};

class ProxyRegistry {
  public:
    virtual ~ProxyRegistry() = default;
    // Opens HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings
    // for reading. Throws vantorix::Error with a description when it cannot.
    virtual std::unique_ptr<RegistryKey> open_internet_settings() = 0;
};

// The registry of this system: an object on Windows, nullptr elsewhere.
std::unique_ptr<ProxyRegistry> system_proxy_registry();

}  // namespace vantorix::fetch
