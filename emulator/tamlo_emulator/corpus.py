"""Corpora on the emulated appliance: single-document ingest and queries under /v1/wield/<corpus>/.

Documents are cut into paragraph chunks and embedded with the emulator's own deterministic embeddings
(turbo tier), and a query ranks chunks by cosine similarity. Answer mode needs a language model, which
the emulator has only when started with --answer-mode extractive: it then "answers" with the best
chunk's leading sentences; otherwise answer mode is 503, as on an appliance without a model.
"""
import hashlib
import json
import re
import threading
import urllib.parse

from . import embeddings

ANSWER_MODES = ("none", "extractive")

_MODEL = "turbo"
_NATIVE = embeddings.MODELS[_MODEL][1]
_CORPUS_ID = re.compile(r"[a-z0-9_-]{1,27}")
# /v1/wield/<corpus>/<operation>; the corpus segment may arrive percent-escaped.
_PATH = re.compile(r"/v1/wield/([^/]*)/(query|documents)")
_ROUTES = {("POST", "query"): "corpus_query", ("POST", "documents"): "corpus_documents"}
_CHUNK_WORDS = 120
_TOP_K_RANGE = (1, 20)


class CorpusError(ValueError):
    """A request the appliance refuses: (status, message)."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def match(method, path):
    """The handler method name for a corpus path, or None."""
    m = _PATH.fullmatch(path)
    return _ROUTES.get((method, m.group(2))) if m else None


def corpus_id_from(path):
    """The corpus id of a matched path, unescaped and checked."""
    raw = _PATH.fullmatch(path).group(1)
    corpus = urllib.parse.unquote(raw, errors="replace")
    if not _CORPUS_ID.fullmatch(corpus):
        raise CorpusError(400, f"invalid corpus id {corpus!r}: use lowercase letters, digits, - or _, "
                               "at most 27 characters")
    return corpus


def chunk_text(text):
    """Paragraphs, merged up to ~120 words and split when longer."""
    chunks, current = [], []
    for paragraph in re.split(r"\n\s*\n", text):
        words = paragraph.split()
        while words:
            room = _CHUNK_WORDS - len(current)
            if room <= 0:
                chunks.append(" ".join(current))
                current, room = [], _CHUNK_WORDS
            current.extend(words[:room])
            words = words[room:]
        if current and len(current) >= _CHUNK_WORDS // 2:
            chunks.append(" ".join(current))
            current = []
    if current:
        chunks.append(" ".join(current))
    return chunks


def _dot(a, b):
    return sum(x * y for x, y in zip(a, b))


class CorpusStore:
    """Every corpus of one emulator run, in memory, safe for the server's threads."""

    def __init__(self, answer_mode="none"):
        if answer_mode not in ANSWER_MODES:
            raise ValueError(f"answer mode must be one of {ANSWER_MODES}")
        self.answer_mode = answer_mode
        self._lock = threading.Lock()
        self._corpora = {}  # corpus id -> {doc_id: document}

    def ingest(self, corpus, payload):
        if not isinstance(payload, dict):
            raise CorpusError(400, "request body must be a JSON object")
        text, name = payload.get("text"), payload.get("name", "")
        if not isinstance(text, str) or not text.strip():
            raise CorpusError(400, "text must be a non-empty string")
        if not isinstance(name, str):
            raise CorpusError(400, "name must be a string")
        if "\0" in text:
            raise CorpusError(400, "text must not contain NUL bytes")

        doc_id = "doc_" + hashlib.sha256(f"{name}\0{text}".encode("utf-8", "surrogatepass")).hexdigest()[:16]
        chunks = [(t, embeddings.embed_text(t, _MODEL, _NATIVE, "document")) for t in chunk_text(text)]
        words = len(text.split())
        document = {"doc_id": doc_id, "name": name, "chunks": chunks}
        with self._lock:
            # The same name and text ingested again replaces the earlier copy instead of doubling it.
            self._corpora.setdefault(corpus, {})[doc_id] = document
        return {
            "doc_id": doc_id,
            "chunk_count": len(chunks),
            "chunk_strategy": "paragraph",
            "language": "en" if sum(c.isascii() for c in text) >= 0.9 * len(text) else "und",
            "name": name,
            "quality": "short" if words < 5 else "good",
        }

    def query(self, corpus, payload):
        if not isinstance(payload, dict):
            raise CorpusError(400, "request body must be a JSON object")
        query, mode = payload.get("query"), payload.get("mode", "vectors")
        top_k, instruction = payload.get("top_k", 5), payload.get("add_query_instruction", True)
        if not isinstance(query, str) or not query.strip():
            raise CorpusError(400, "query must be a non-empty string")
        if mode not in ("vectors", "answer"):
            raise CorpusError(400, f"mode must be vectors or answer, not {mode!r}")
        if isinstance(top_k, bool) or not isinstance(top_k, int):
            raise CorpusError(400, "top_k must be an integer")
        if not isinstance(instruction, bool):
            raise CorpusError(400, "add_query_instruction must be a boolean")
        if mode == "answer" and self.answer_mode == "none":
            raise CorpusError(503, "no language model configured on this appliance: answer mode is unavailable")
        with self._lock:
            documents = list(self._corpora.get(corpus, {}).values())
        if not documents:
            raise CorpusError(404, f"corpus {corpus!r} not found")

        # The instruction is what the query embedding is told it is; without it the query is embedded as written.
        vector = embeddings.embed_text(query, _MODEL, _NATIVE, "query" if instruction else "")
        scored = []
        for doc in documents:
            for index, (text, chunk_vector) in enumerate(doc["chunks"]):
                scored.append((round(_dot(vector, chunk_vector), 6), doc["doc_id"], index, text))
        scored.sort(key=lambda s: (-s[0], s[1], s[2]))
        k = min(max(top_k, _TOP_K_RANGE[0]), _TOP_K_RANGE[1])
        hits = scored[:k]

        top = hits[0][0] if hits else 0.0
        health = "healthy" if top >= 0.5 else "weak" if top >= 0.2 else "absent"
        notes = {
            "healthy": "the best chunk matches the query well",
            "weak": "the best chunk matches only loosely; check the answer against the sources",
            "absent": "nothing in the corpus matches the query",
        }
        document = {
            "mode": mode,
            "query": query,
            "query_instruction": instruction,
            "chunks": [{"vector_id": f"{doc_id}:{index}", "doc_id": doc_id, "chunk_index": index,
                        "score": score, "text": text} for score, doc_id, index, text in hits],
            "retrieval": {"health": health, "top_score": top, "note": notes[health]},
        }
        if mode == "answer":
            document["answer"] = _extractive_answer(hits)
        return document


def _extractive_answer(hits):
    if not hits or hits[0][0] < 0.2:
        return "The corpus does not say."
    sentences = re.split(r"(?<=[.!?])\s+", hits[0][3])
    return " ".join(sentences[:2])


class CorpusEndpoints:
    """Handler methods for the corpus routes; mixed into the API handler, which supplies _send and server."""

    def _corpus_call(self, body, operation, status):
        try:
            corpus = corpus_id_from(self.path.split("?", 1)[0])
            try:
                payload = json.loads(body)
            except ValueError as e:
                raise CorpusError(400, f"invalid JSON body: {e}")
            self._send(status, operation(self.server.corpora, corpus, payload))
        except CorpusError as e:
            self._send(e.status, {"error": str(e)})

    def corpus_query(self, body):
        self._corpus_call(body, CorpusStore.query, 200)

    def corpus_documents(self, body):
        self._corpus_call(body, CorpusStore.ingest, 201)
