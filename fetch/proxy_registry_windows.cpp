// The Windows registry (built on Windows only).
#include <windows.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "fetch/proxy_registry.h"

namespace vantorix::fetch {

namespace {

// The first call only measures the UTF-16 length and the second fills the string. Passing the byte
// count instead of -1 keeps a terminator out of the result. Empty text returns early because the
// Windows call rejects a length of zero.
std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Gives the system's text for a code as "[WinError 2] ...", without its trailing line break. When
// the lookup yields nothing, the bracketed code still stands.
std::string system_message(LONG code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to memory of its own, hence the cast of the
    // pointer's address and the LocalFree below. IGNORE_INSERTS leaves "%1" in a message alone, as
    // no arguments are passed for it.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return "[WinError " + std::to_string(code) + "] " + narrow(text);
}

class WindowsKey : public RegistryKey {
  public:
    // Takes over the open handle, which the destructor closes.
    explicit WindowsKey(HKEY key) : key_(key) {}
    ~WindowsKey() override { RegCloseKey(key_); }

    std::uint32_t read_dword(const std::string& name) override {
        // `size` goes in as the room available, four bytes; longer data fails the query before the
        // type is looked at.
        DWORD type = 0, value = 0, size = sizeof value;
        LONG rc = RegQueryValueExW(key_, widen(name).c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
        if (rc != ERROR_SUCCESS) throw Error(system_message(rc));
        if (type != REG_DWORD) throw Error("registry value " + name + " is not a DWORD");
        return value;
    }

    std::string read_string(const std::string& name) override {
        std::wstring wname = widen(name);
        DWORD type = 0, size = 0;
        // Without a buffer the query reports just the type and the size in bytes.
        LONG rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) throw Error(system_message(rc));
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw Error("registry value " + name + " is not a string");
        // Registry strings may be stored without a terminator, so one zeroed element is added: 10
        // bytes give 5 + 1 elements.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (rc != ERROR_SUCCESS) throw Error(system_message(rc));
        // Building from the pointer stops at the first null, so stored terminators do not reach
        // the result.
        return narrow(std::wstring(buffer.data()));
    }

  private:
    HKEY key_;
};

class WindowsRegistry : public ProxyRegistry {
  public:
    std::unique_ptr<RegistryKey> open_internet_settings() override {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) throw Error(system_message(rc));
        return std::make_unique<WindowsKey>(key);
    }
};

}  // namespace

std::unique_ptr<ProxyRegistry> system_proxy_registry() {
    return std::make_unique<WindowsRegistry>();
}

}  // namespace vantorix::fetch
