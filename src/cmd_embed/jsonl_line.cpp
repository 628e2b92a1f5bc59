#include "cmd_embed/jsonl_line.h"

#include "embedding/vector_json.h"
#include "text/json_writer.h"

namespace tamlo::embed {

Status encodeJsonlLine(std::string& out, const JsonlLine& line) {
  if (line.vector) {
    if (Status finite = embedding::checkFinite(*line.vector); !finite) return finite;
  }
  // The writer lays out the scalar members; the vector, nearly all of the line, goes straight into the
  // reused buffer through the same loop as the result document's.
  json::Writer head;
  head.beginObject();
  head.key("file").string(line.file);
  head.key("model").string(line.model);
  head.key("dimensions").int64(line.dimensions);
  head.key("tokens").int64(line.tokens);
  head.key("ms").int64(line.ms);
  head.key("vector");
  out.assign(head.str());
  if (line.vector) {
    embedding::appendVector(out, *line.vector);
  } else {
    out += "null";
  }
  out += "}\n";
  return Status::success();
}

}  // namespace tamlo::embed
