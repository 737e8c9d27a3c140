// A self-signed certificate for 127.0.0.1, made with the openssl program.
#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

// Has openssl write a key and a certificate into a folder of its own on construction; both files
// go with the object, so it must outlive whatever reads them.
class TlsCertificate {
  public:
    TlsCertificate() {
        // -nodes leaves the key unencrypted, so it loads without a passphrase; the address stands
        // in subjectAltName, where TLS clients look for it.
        ProcessResult r = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                       key_path(), "-out", cert_path(), "-days", "2", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (r.exit_code != 0) throw std::runtime_error("openssl req failed: " + r.err);
    }

    std::string cert_path() const { return (dir_ / "cert.pem").u8string(); }
    std::string key_path() const { return (dir_ / "key.pem").u8string(); }

  private:
    TempDir dir_;
};

}  // namespace vantorix::testing
