"""Retrieval quality scoring (POST /v1/quality/ndcg), as the service does it.

Every distinct query and every passage is embedded with the requested tier; each query's passages are ranked
by cosine similarity (ties keep the rows' order) and the ranking is scored with nDCG@k against the grades:
gain 2^rel - 1, discount log2(rank + 1), normalised by the ideal ordering of the same grades. k = 0 scores
each query's whole ranking. Nothing is kept between calls.
"""
import math

from . import embeddings

MAX_ROWS = 200
# 2^rel must stay a finite float.
MAX_GRADE = 1000


class QualityError(ValueError):
    """A request the service refuses; the text is shown to the caller."""


def dcg(grades, k):
    return sum((2.0 ** g - 1) / math.log2(i + 2) for i, g in enumerate(grades[:k]))


def ndcg_at_k(ranked_grades, k):
    """nDCG@k of grades listed in ranked order; 0 when no ordering could gain anything."""
    cutoff = len(ranked_grades) if k == 0 else k
    ideal = dcg(sorted(ranked_grades, reverse=True), cutoff)
    return dcg(ranked_grades, cutoff) / ideal if ideal > 0 else 0.0


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _validate(payload):
    if not isinstance(payload, dict):
        raise QualityError("request body must be a JSON object")
    model = payload.get("model")
    if model not in embeddings.MODELS:
        raise QualityError(f"unknown model {model!r}: use turbo, pro or ultra")
    k = payload.get("k", 0)
    if not _is_int(k) or k < 0:
        raise QualityError("k must be a non-negative integer (0 = each query's whole ranking)")
    pairs = payload.get("pairs")
    if not isinstance(pairs, list) or not pairs:
        raise QualityError("pairs must be a non-empty array of {query, passage, relevance} objects")
    if len(pairs) > MAX_ROWS:
        raise QualityError(f"too many rows: {len(pairs)} (at most {MAX_ROWS} per call)")
    for n, pair in enumerate(pairs, 1):
        if not isinstance(pair, dict) or not isinstance(pair.get("query"), str) \
                or not isinstance(pair.get("passage"), str):
            raise QualityError(f"pairs[{n - 1}]: query and passage must be strings")
        relevance = pair.get("relevance")
        if not _is_int(relevance) or abs(relevance) > MAX_GRADE:
            raise QualityError(f"pairs[{n - 1}]: relevance must be an integer grade (0 = irrelevant)")
    return model, k, pairs


def _cosine(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    norm = math.sqrt(sum(x * x for x in a)) * math.sqrt(sum(y * y for y in b))
    return dot / norm if norm else 0.0


def score_request(payload):
    """Validates a /v1/quality/ndcg body and returns the response document."""
    model, k, pairs = _validate(payload)
    served, native = embeddings.MODELS[model]
    vectors = {}

    def vector(text):
        if text not in vectors:
            vectors[text] = embeddings.embed_text(text, model, native)
        return vectors[text]

    by_query = {}
    for pair in pairs:
        by_query.setdefault(pair["query"], []).append(pair)

    queries = []
    for query, rows in by_query.items():
        q = vector(query)
        scored = sorted(((_cosine(q, vector(r["passage"])), i, r) for i, r in enumerate(rows)),
                        key=lambda t: (-t[0], t[1]))
        queries.append({
            "query": query,
            "ndcg_at_k": ndcg_at_k([r["relevance"] for _, _, r in scored], k),
            "ranked": [{"passage": r["passage"], "relevance": r["relevance"], "cosine": round(c, 6), "rank": n}
                       for n, (c, _, r) in enumerate(scored, 1)],
        })

    return {
        "queries": queries,
        "mean_ndcg_at_k": sum(q["ndcg_at_k"] for q in queries) / len(queries),
        "tokens_used": embeddings.count_tokens(list(by_query) + [p["passage"] for p in pairs]),
        "model": served,
        "k": k,
    }
