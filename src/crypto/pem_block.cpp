#include "crypto/pem_block.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "crypto/mem_bio.h"

namespace tamlo::crypto {

namespace {

// One block as PEM_read_bio hands it out: three buffers the library allocated.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

}  // namespace

void forEachPemBlock(std::string_view pem, const std::function<bool(const PemBlockView&)>& visit) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return;
  Bio bio = readOnlyBio(pem);
  if (!bio) return;
  for (;;) {
    const size_t before = BIO_pending(bio.get());
    PemBlock block;
    if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.length) == 1) {
      const PemBlockView view{block.name, block.header != nullptr ? block.header : "", block.data, block.length};
      if (!visit(view)) return;
      continue;
    }
    const unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    // No further start line, or nothing consumed: the scan is over. Otherwise a damaged block was
    // consumed and the next one may still be good.
    const size_t after = BIO_pending(bio.get());
    if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE || after == 0 || after >= before) return;
  }
}

}  // namespace tamlo::crypto
