"""Deterministic embeddings: a hashed bag of words, L2-normalised.

Each lower-cased word adds +1 or -1 to a few coordinates chosen by a hash of the model and the word, so
texts that share words point in similar directions, which is enough to try retrieval end to end. The
coordinates are drawn from ever shorter prefixes of the vector (the whole of it, the first half, the first
quarter...), so a vector truncated to its first `dim` coordinates still carries every word.
"""
import functools
import hashlib
import math
import re

# Model tier -> (served model name, native dimension).
MODELS = {
    "turbo": ("tamlo-turbo-v1", 1024),
    "pro": ("tamlo-pro-v1", 2560),
    "ultra": ("tamlo-ultra-v1", 4096),
}

INPUT_TYPES = ("query", "document")

_WORD = re.compile(r"\w+")
# How far an input_type hint moves a vector: enough to tell the two apart, too little to change rankings.
_HINT_WEIGHT = 0.05


class EmbedError(ValueError):
    """A request the service refuses; the text is shown to the caller."""


def words(text):
    return _WORD.findall(text.lower())


def count_tokens(texts):
    """Words plus one per text for the sequence marker, as billing counts them."""
    return sum(len(words(t)) + 1 for t in texts)


# Coordinates per word: one in each of the prefixes native, native/2, ... native/128.
_SPREAD = 8


@functools.lru_cache(maxsize=65536)
def _coordinates(model, token, native):
    """(index, sign) pairs for one word."""
    digest = hashlib.sha256(f"{model}\0{token}".encode("utf-8")).digest()
    pairs = []
    for i in range(_SPREAD):
        word = int.from_bytes(digest[4 * i:4 * i + 4], "big")
        span = max(1, native >> i)
        pairs.append(((word >> 1) % span, 1.0 if word & 1 else -1.0))
    return tuple(pairs)


def _add(vector, model, token, weight):
    for index, sign in _coordinates(model, token, len(vector)):
        vector[index] += sign * weight


def _normalised(vector):
    norm = math.sqrt(sum(x * x for x in vector))
    if norm == 0:
        # Every word cancelled out (or fell beyond a tiny dim): still answer with a unit vector.
        vector = [1.0] + [0.0] * (len(vector) - 1)
        norm = 1.0
    # Zeros are written as 0 rather than 0.0: bag-of-words vectors are mostly zeros.
    return [round(x / norm, 6) or 0 for x in vector]


def embed_text(text, model, dim, input_type=""):
    _, native = MODELS[model]
    vector = [0.0] * native
    # An empty text still gets a vector of its own.
    for token in words(text) or [""]:
        _add(vector, model, token, 1.0)
    if input_type:
        _add(vector, model, "\0input_type:" + input_type, _HINT_WEIGHT)
    # Truncation keeps the leading coordinates and renormalises, like a nested (Matryoshka) embedding.
    return _normalised(vector[:dim])


def embed_request(payload):
    """Validates an /v1/embed body and returns the response document (without latency_ms)."""
    if not isinstance(payload, dict):
        raise EmbedError("request body must be a JSON object")
    model = payload.get("model")
    if model not in MODELS:
        raise EmbedError(f"unknown model {model!r}: use turbo, pro or ultra")
    served, native = MODELS[model]

    texts = payload.get("texts")
    if not isinstance(texts, list) or not all(isinstance(t, str) for t in texts):
        raise EmbedError("texts must be an array of strings")
    if not texts:
        raise EmbedError("texts must hold at least one text")

    dim = payload.get("dim", native)
    if isinstance(dim, bool) or not isinstance(dim, int) or not 1 <= dim <= native:
        raise EmbedError(f"dim must be an integer from 1 to {native} for {model}")

    input_type = payload.get("input_type", "")
    if input_type not in ("",) + INPUT_TYPES:
        raise EmbedError(f"input_type must be query or document, not {input_type!r}")

    return {
        "embeddings": [embed_text(t, model, dim, input_type) for t in texts],
        "model": served,
        "dim": dim,
        "tokens": count_tokens(texts),
    }
