// In-memory OpenSSL streams, the way PEM text goes in and out of the library.
#pragma once

#include <openssl/bio.h>

#include <memory>
#include <string>
#include <string_view>

namespace tamlo::crypto {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

// An empty stream to write into.
inline Bio newMemBio() { return Bio(BIO_new(BIO_s_mem())); }

// A read-only stream over `text`, which must outlive it.
inline Bio readOnlyBio(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Everything written to a memory stream so far.
inline std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace tamlo::crypto
