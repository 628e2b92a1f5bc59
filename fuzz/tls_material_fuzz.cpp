// Certificate and key files are named by the user (TAMLO_CERT, TAMLO_KEY, TAMLO_CA, SSL_CERT_FILE) or
// written by a service: the PEM reader, the certificate reader and the key-pair check all
// see whatever those files hold. The input is a certificate file and a key file separated by
// a NUL byte. The files live in memory (memfd), so a run leaves nothing on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unique_fd.h"
#include "crypto/certificate.h"
#include "fuzz_input.h"
#include "net/tls_material.h"

namespace {

using tamlo::fuzz::check;

// A file in memory whose content each run replaces; its /proc path opens it like any file.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, 0)) {
    check(fd_.valid(), "memfd_create works");
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
  }

  void assign(std::string_view content) {
    check(ftruncate(fd_.get(), 0) == 0, "a memory file can be emptied");
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = pwrite(fd_.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
      check(n > 0, "a memory file can be written");
      done += static_cast<size_t>(n);
    }
  }

  const std::string& path() const { return path_; }

 private:
  tamlo::UniqueFd fd_;
  std::string path_;
};

MemoryFile& certFile() {
  static MemoryFile file("cert");
  return file;
}

MemoryFile& keyFile() {
  static MemoryFile file("key");
  return file;
}

void checkCertificates(std::string_view text) {
  int count = 0;
  const std::string certs = tamlo::net::pemCertificates(text, &count);
  int again = 0;
  check(tamlo::net::pemCertificates(certs, &again) == certs, "kept certificates are kept again, unchanged");
  check(again == count, "kept certificates are all kept again");
  if (count > 0) {
    // Only the facts are read; a certificate whose dates cannot be read is an error, not a crash.
    (void)tamlo::crypto::parseFirstPemCertificate(certs);
  }
  (void)tamlo::crypto::parseFirstPemCertificate(text);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tamlo::fuzz::asText(data, size);
  const size_t separator = text.find('\0');
  const std::string_view certText = text.substr(0, separator);
  const std::string_view keyText = separator == std::string_view::npos ? "" : text.substr(separator + 1);

  checkCertificates(certText);
  certFile().assign(certText);
  keyFile().assign(keyText);

  auto pair = tamlo::net::loadKeyPair(certFile().path(), keyFile().path());
  if (pair) {
    check(pair->certChainPem == tamlo::net::pemCertificates(certText), "the chain is the file's certificates");
    check(pair->privateKeyPem == keyText, "the key is the file's text");
  } else {
    check(!pair.error().empty(), "a refusal says why");
  }
  return 0;
}
