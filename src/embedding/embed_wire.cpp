#include "embedding/embed_wire.h"

#include <bit>

#include "text/utf8.h"

namespace tamlo::embedding {

static_assert(std::endian::native == std::endian::little, "wire floats are read in place");

namespace {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Nesting the message classes accept before giving up.
constexpr int kMaxDepth = 100;

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void putString(std::string& out, uint32_t field, std::string_view s) {
  putVarint(out, field << 3 | kLength);
  putVarint(out, s.size());
  out += s;
}

// A cursor over one message's bytes; every read fails (returns false) rather than run past the end.
class Reader {
 public:
  Reader(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}

  bool done() const { return at_ == end_; }

  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at_ == end_) return false;
      const unsigned char b = *at_++;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  bool tag(uint32_t& field, uint32_t& type) {
    uint64_t t = 0;
    if (!varint(t) || t > UINT32_MAX || t >> 3 == 0) return false;
    field = static_cast<uint32_t>(t >> 3);
    type = static_cast<uint32_t>(t & 7);
    return true;
  }

  bool bytes(std::size_t n, const unsigned char*& start) {
    if (static_cast<std::size_t>(end_ - at_) < n) return false;
    start = at_;
    at_ += n;
    return true;
  }

  bool delimited(const unsigned char*& start, std::size_t& n) {
    uint64_t len = 0;
    if (!varint(len) || len > static_cast<uint64_t>(end_ - at_)) return false;
    n = static_cast<std::size_t>(len);
    return bytes(n, start);
  }

  // Skips the value of a field the reader does not use; a group up to its end tag.
  bool skip(uint32_t field, uint32_t type, int depth = 0) {
    const unsigned char* start = nullptr;
    std::size_t n = 0;
    uint64_t v = 0;
    switch (type) {
      case kVarint: return varint(v);
      case kFixed64: return bytes(8, start);
      case kFixed32: return bytes(4, start);
      case kLength: return delimited(start, n);
      case kStartGroup: {
        if (depth >= kMaxDepth) return false;
        uint32_t inner = 0, innerType = 0;
        while (tag(inner, innerType)) {
          if (innerType == kEndGroup) return inner == field;
          if (!skip(inner, innerType, depth + 1)) return false;
        }
        return false;
      }
      default: return false;  // an end tag with no group open, or types 6 and 7
    }
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

// Embedding { repeated float values = 1; }
bool decodeEmbedding(Reader in, EmbedReply& reply) {
  FloatRun run;
  std::vector<float>* gathered = nullptr;  // set once the values come in more than one piece
  auto add = [&](const unsigned char* bytes, std::size_t count) {
    if (run.count == 0 && gathered == nullptr) {
      run = {bytes, count};
      return;
    }
    if (gathered == nullptr) {
      gathered = &reply.gathered.emplace_back(run.count);
      std::memcpy(gathered->data(), run.bytes, run.count * sizeof(float));
    }
    const std::size_t at = gathered->size();
    gathered->resize(at + count);
    std::memcpy(gathered->data() + at, bytes, count * sizeof(float));
  };
  while (!in.done()) {
    uint32_t field = 0, type = 0;
    if (!in.tag(field, type)) return false;
    const unsigned char* start = nullptr;
    std::size_t n = 0;
    if (field == 1 && type == kLength) {
      if (!in.delimited(start, n) || n % sizeof(float) != 0) return false;
      if (n > 0) add(start, n / sizeof(float));
    } else if (field == 1 && type == kFixed32) {
      if (!in.bytes(sizeof(float), start)) return false;
      add(start, 1);
    } else if (!in.skip(field, type)) {
      return false;
    }
  }
  reply.vectors.push_back(gathered != nullptr ? FloatRun::of(*gathered) : run);
  return true;
}

}  // namespace

std::string encodeEmbedRequest(const EmbedFields& fields) {
  std::size_t size = 64 + fields.model.size() + fields.requestId.size() + fields.inputType.size();
  for (const std::string& text : fields.texts) size += 8 + text.size();
  std::string out;
  out.reserve(size);
  for (const std::string& text : fields.texts) putString(out, 1, text);
  if (!fields.model.empty()) putString(out, 2, fields.model);
  if (fields.dim != 0) {
    putVarint(out, 3 << 3 | kVarint);
    putVarint(out, static_cast<uint64_t>(static_cast<int64_t>(fields.dim)));  // a negative int32 takes 10 bytes
  }
  if (!fields.requestId.empty()) putString(out, 4, fields.requestId);
  if (!fields.inputType.empty()) putString(out, 5, fields.inputType);
  return out;
}

bool decodeEmbedResponse(std::string_view wire, EmbedReply& reply) {
  reply = EmbedReply();
  const auto* begin = reinterpret_cast<const unsigned char*>(wire.data());
  Reader in(begin, begin + wire.size());
  while (!in.done()) {
    uint32_t field = 0, type = 0;
    if (!in.tag(field, type)) return false;
    const unsigned char* start = nullptr;
    std::size_t n = 0;
    uint64_t v = 0;
    if ((field == 1 || field == 3 || field == 6) && type == kLength) {
      if (!in.delimited(start, n)) return false;
      if (field == 1) {
        if (!decodeEmbedding(Reader(start, start + n), reply)) return false;
      } else if (!utf8::isValid(std::string_view(reinterpret_cast<const char*>(start), n))) {
        return false;
      }
    } else if ((field == 2 || field == 4 || field == 5) && type == kVarint) {
      if (!in.varint(v)) return false;
      if (field == 2) reply.totalTokens = static_cast<int32_t>(static_cast<uint32_t>(v));
      if (field == 4) reply.dim = static_cast<int32_t>(static_cast<uint32_t>(v));
      if (field == 5) reply.latencyMs = static_cast<int64_t>(v);
    } else if (!in.skip(field, type)) {
      return false;
    }
  }
  return true;
}

}  // namespace tamlo::embedding
