/*
 * Turns --text, --json or --file into the list of texts one embed call carries, and reports a
 * failure to build it. A JSON payload must be an object whose "texts" or "input" field holds the
 * texts. Its type errors are phrased in the style of a Go JSON decoder.
 */
#include "cmd_embed/embed_texts.h"

#include "core/exit_status.h"
#include "core/report_error.h"
#include "source/read_text.h"
#include "text/json_value.h"

namespace tamlo::embed {

namespace {

Error invalidJson(std::string_view why) { return makeError("invalid JSON: " + std::string(why)); }

}  // namespace

Result<Texts> textsFromJSON(std::string_view payload) {
  auto parsed = json::parse(payload);
  if (!parsed) return invalidJson(parsed.error());
  const json::Value& doc = *parsed;
  // A top-level array or string is refused even if it holds text, e.g. ["a"] gives "cannot
  // unmarshal array into value of type object".
  if (!doc.isObject()) {
    return invalidJson(std::string("json: cannot unmarshal ") + json::kindName(doc.kind()) +
                       " into value of type object");
  }

  Texts texts;
  // A missing or null "texts" falls through to "input" below.
  if (const json::Value* t = doc.findField("texts"); t && !t->isNull()) {
    if (!t->isArray()) {
      return invalidJson(std::string("json: cannot unmarshal ") + json::kindName(t->kind()) +
                         " into field texts of type []string");
    }
    for (const json::Value& item : t->items()) {
      // A null element decodes to the empty string, as it would into a string slot.
      if (item.isNull()) {
        texts.emplace_back();
        continue;
      }
      if (!item.isString()) {
        return invalidJson(std::string("json: cannot unmarshal ") + json::kindName(item.kind()) +
                           " into field texts of type string");
      }
      texts.push_back(item.str());
    }
  }
  // An empty "texts" array also falls through: {"texts":[],"input":"a"} yields ["a"]. A list of
  // only nulls is not empty, so [null] returns [""].
  if (!texts.empty()) return texts;

  const json::Value* input = doc.findField("input");
  // Non-string elements of "input" are dropped without error, and an array with no strings returns
  // an empty list rather than failing.
  if (input && input->isArray()) {
    for (const json::Value& item : input->items()) {
      if (item.isString()) texts.push_back(item.str());
    }
    return texts;
  }
  if (input && input->isString()) return Texts{input->str()};
  return makeError("JSON must contain 'input' or 'texts' field");
}

Result<Texts> buildEmbedTexts(std::string_view text, std::string_view jsonPayload, const std::string& file) {
  // Only the first non-empty source is read; the later ones are ignored, not checked.
  if (!text.empty()) return Texts{std::string(text)};
  if (!jsonPayload.empty()) return textsFromJSON(jsonPayload);
  if (!file.empty()) {
    auto content = source::readFileText(file);
    if (!content) return propagate(content.failure(), "read file: ");
    return Texts{std::move(content).value()};
  }
  return makeError(std::string(kNoInputText));
}

int reportTextsError(std::ostream& err, const Error& error) {
  // The missing-input case is recognised by comparing the message text, so it must stay exactly
  // kNoInputText.
  if (error.message != kNoInputText) return reportError(err, error);
  err << "error: " + error.message +
             "\n"
             "\n"
             "  Examples:\n"
             "    tamlo-cli embed --text \"hello world\"\n"
             "    tamlo-cli embed --file ./notes.txt --model pro\n"
             "    tamlo-cli embed --json '{\"texts\":[\"alpha\",\"beta\"]}'\n"
             "    tamlo-cli embed --dir ./corpus/ --output embeddings.jsonl\n"
             "\n"
             "  Full help: tamlo-cli embed --help\n";
  return exitStatusFor(error);
}

}  // namespace tamlo::embed
