"""answers --ingest-dir s3://...: bulk ingest from a bucket, end to end.

The documents come from the recording store of fakes/s3_fake.py (every signature checked with botocore),
and go to the programmable HTTP service standing in for the corpus service.
"""
import json

import pytest

BATCH = "/v1/wield/c/batch"
PROGRESS = ".tamlo-answers-progress.json"
DIM, GREEN, YELLOW, RESET = "\x1b[2m", "\x1b[32m", "\x1b[33m", "\x1b[0m"
SIZE_CAP = 64 * 1024 * 1024


def ingest(cli, fake_http, uri, *args, env):
    return cli.run("answers", "c", "--ingest-dir", uri, *args, "--target", fake_http.url,
                   env={"TAMLO_API_KEY": "k-1", **env}, timeout=120)


def echo(request):
    (doc,) = json.loads(request.body)["documents"]
    return 200, {"documents": [{"doc_id": "d1", "name": doc["name"]}]}, {}


def posted(fake_http):
    return [json.loads(r.body)["documents"][0] for r in fake_http.requests if r.method == "POST"]


def skip(key, why):
    return f"{DIM}  skip: {key} ({why}){RESET}\n"


def test_objects_are_posted_and_unfetchable_ones_skipped(cli, fake_http, fake_s3):
    fake_http.route("POST", BATCH + "?tier=precision", handler=echo)
    fake_s3.put("docs", "kb/a b.txt", "first document")
    fake_s3.put("docs", "kb/sub/", b"")  # folder placeholder: not an item
    fake_s3.put("docs", "kb/empty.txt", b"")  # an item, but empty: done without a post
    fake_s3.put("docs", "kb/report.pdf", b"%PDF-1.4")
    fake_s3.put("docs", "kb/photo.JPG", b"\xff\xd8\xff")
    fake_s3.fail("docs", "kb/gone.txt", 404)
    fake_s3.put("docs", "kb/huge.txt", b"h" * (SIZE_CAP + 1))
    fake_s3.put("docs", "kb/ü+=.md", "second document")

    done = ingest(cli, fake_http, "s3://docs/kb/", env=fake_s3.env())

    err = done.stderr.decode()
    assert done.returncode == 0, err
    assert [(d["name"], d["text"]) for d in posted(fake_http)] == [
        ("kb/a b.txt", "first document"), ("kb/ü+=.md", "second document")]
    assert [json.loads(line) for line in done.stdout.decode().splitlines()] == [
        {"doc_id": "d1", "name": "kb/a b.txt"}, {"doc_id": "d1", "name": "kb/ü+=.md"}]
    # The 404 body (an XML error document, line breaks included) is cut to its first 300 bytes.
    head = f"{DIM}  skip: kb/gone.txt (get docs/kb/gone.txt: HTTP 404: "
    start = err.index(head) + len(head)
    body = err[start:err.index(f"...){RESET}\n", start)]
    assert body.startswith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>")
    assert len(body.encode()) == 300
    assert skip("kb/huge.txt", "get docs/kb/huge.txt: response exceeds 67108864 bytes") in err
    assert skip("kb/photo.JPG", "binary file type, not ingestible as text") in err
    assert skip("kb/report.pdf", "PDF support not yet implemented — pre-convert with pdftotext first") in err
    assert f"\n{GREEN}Done: 2 documents ingested → corpus \"c\"{RESET}\n" in err
    # The unfetchable ones are not done, so the progress file stays with the rest recorded by ETag.
    completed = json.loads((cli.cwd / PROGRESS).read_text())["completed"]
    assert sorted(completed) == ["kb/a b.txt", "kb/empty.txt", "kb/ü+=.md"]
    assert completed["kb/a b.txt"] == fake_s3._buckets["docs"]["kb/a b.txt"].etag
    assert fake_s3.rejected == []


def test_resume_posts_again_only_objects_whose_etag_changed(cli, fake_http, fake_s3):
    fake_http.route("POST", BATCH + "?tier=precision", handler=echo)
    for name in ("a", "b", "c"):
        fake_s3.put("docs", f"{name}.txt", f"text {name}")
    fake_s3.put("docs", "skipped.exe", b"MZ")  # keeps the progress file after the first pass
    first = ingest(cli, fake_http, "s3://docs", env=fake_s3.env())
    assert first.returncode == 0, first.stderr.decode()
    assert [d["name"] for d in posted(fake_http)] == ["a.txt", "b.txt", "c.txt"]

    fake_s3.put("docs", "b.txt", "text b, edited")  # a new ETag
    fake_s3.put("docs", "c.txt", "other text, same tag", etag=fake_s3._buckets["docs"]["c.txt"].etag)
    fake_http.requests.clear()
    second = ingest(cli, fake_http, "s3://docs", "--resume", env=fake_s3.env())

    assert second.returncode == 0, second.stderr.decode()
    assert [(d["name"], d["text"]) for d in posted(fake_http)] == [("b.txt", "text b, edited")]


def test_a_listing_failure_ends_the_run_before_any_post(cli, fake_http, fake_s3):
    fake_s3.deny_listing("docs", 403)
    done = ingest(cli, fake_http, "s3://docs/kb", env=fake_s3.env())
    err = done.stderr.decode()
    assert done.returncode == 1
    assert err.startswith("error: list s3://docs/kb: list docs/kb: HTTP 403: <?xml version=\"1.0\" "
                          "encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>")
    assert err.endswith("...\n") and err.count("\n") == 2
    assert done.stdout == b"" and fake_http.requests == []


ENDPOINT_MISSING = b"error: --ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set $AWS_ENDPOINT_URL\n"
CREDENTIALS_MISSING = b"error: --ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY\n"


@pytest.mark.parametrize("uri,args,env,expected", [
    ("s3://", [], {}, b'error: empty bucket in "s3://"\n'),
    ("r2:///kb", [], {}, b'error: empty bucket in "r2:///kb"\n'),
    ("s3://docs", [], {"AWS_ENDPOINT_URL": None}, ENDPOINT_MISSING),
    ("s3://docs", ["--s3-endpoint", "http://127.0.0.1:1"], {"AWS_ENDPOINT_URL": None, "AWS_ACCESS_KEY_ID": None},
     CREDENTIALS_MISSING),
    ("s3://docs", [], {"AWS_SECRET_ACCESS_KEY": ""}, CREDENTIALS_MISSING),
    # The shard is part of the plan: a typo in it never costs a listing.
    ("s3://docs", ["--shard", "3/2"], {}, b'error: --shard wants I/N with 0 <= I < N, got "3/2"\n'),
])
def test_preparation_refusals_exit_2(cli, fake_http, fake_s3, uri, args, env, expected):
    done = ingest(cli, fake_http, uri, *args, env=fake_s3.env(**env))
    assert (done.returncode, done.stdout, done.stderr) == (2, b"", expected)
    assert fake_s3.requests == [] and fake_http.requests == []


def test_the_endpoint_flag_is_used_over_the_environment(cli, fake_http, fake_s3):
    fake_http.route("POST", BATCH + "?tier=precision", handler=echo)
    fake_s3.put("docs", "a.txt", "alpha")
    done = ingest(cli, fake_http, "s3://docs", "--s3-endpoint", fake_s3.url + "/",
                  env=fake_s3.env(AWS_ENDPOINT_URL="http://127.0.0.1:1"))
    assert done.returncode == 0, done.stderr.decode()
    assert [d["text"] for d in posted(fake_http)] == ["alpha"]


# A bucket is listed page by page as the run asks for items. The store below answers two keys a page, so
# seven objects take four pages, and the order of its requests against the corpus service's shows when
# each page was asked for.
SEVEN = [f"doc-{i}.txt" for i in range(7)]


def paged_bucket(fake_s3, fake_http, names, page_keys=2):
    timeline = []
    fake_s3.page_keys, fake_s3.timeline = page_keys, timeline

    def record(request):
        timeline.append(("post", json.loads(request.body)["documents"][0]["name"]))
        return echo(request)

    fake_http.route("POST", BATCH + "?tier=precision", handler=record)
    for name in names:
        fake_s3.put("docs", name, f"text of {name}")
    return timeline


def lists_and_posts(timeline):
    return [(kind, "" if kind == "list" else what) for kind, what in timeline if kind != "get"]


LIST = ("list", "")


@pytest.mark.parametrize("jobs,expected", [
    # One at a time: a document is posted once the next one passed its checks, and the next page is asked
    # for only when the run needs the item after the last of the page before.
    ("1", [LIST, ("post", "doc-0.txt"), LIST, ("post", "doc-1.txt"), ("post", "doc-2.txt"), LIST,
           ("post", "doc-3.txt"), ("post", "doc-4.txt"), LIST, ("post", "doc-5.txt"), ("post", "doc-6.txt")]),
    # Three workers hold three items at once; a fifth is handed out only when one of them is done.
    ("3", None),
])
def test_documents_are_posted_before_the_listing_ends(cli, fake_http, fake_s3, jobs, expected):
    timeline = paged_bucket(fake_s3, fake_http, SEVEN)

    done = ingest(cli, fake_http, "s3://docs", "--jobs", jobs, env=fake_s3.env())

    err = done.stderr.decode()
    assert done.returncode == 0, err
    events = lists_and_posts(timeline)
    assert events.count(LIST) == 4
    assert events.index(("post", "doc-0.txt")) < len(events) - 1 - events[::-1].index(LIST)
    if expected is not None:
        assert events == expected
    assert sorted(d["name"] for d in posted(fake_http)) == SEVEN
    # The total is had only at the end, and the summary reads as it did.
    assert err.endswith(f"\n{GREEN}Done: 7 documents ingested → corpus \"c\"{RESET}\n")
    assert not (cli.cwd / PROGRESS).exists()
    assert fake_s3.rejected == []


def test_the_listing_goes_no_further_than_the_item_past_the_cap(cli, fake_http, fake_s3):
    timeline = paged_bucket(fake_s3, fake_http, SEVEN)

    done = ingest(cli, fake_http, "s3://docs", "--max-docs", "3", env=fake_s3.env())

    err = done.stderr.decode()
    assert done.returncode == 0, err
    # The fourth item is listed, to tell a stop at the cap from a complete pass, but never fetched; the
    # pages after it are never asked for.
    assert [what for kind, what in timeline if kind == "get"] == SEVEN[:3]
    assert lists_and_posts(timeline).count(LIST) == 2
    assert err.endswith(f"\n{YELLOW}stopped: reached --max-docs cap (3 docs, 3 ingested). Resume with --resume, "
                        f"or raise --max-docs.{RESET}\n")


def test_a_bucket_of_folder_placeholders_only_has_no_files(cli, fake_http, fake_s3):
    paged_bucket(fake_s3, fake_http, [])
    for placeholder in ("a/", "b/", "c/"):
        fake_s3.put("docs", placeholder, b"")
    done = ingest(cli, fake_http, "s3://docs", env=fake_s3.env())
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"no files found\n")
    assert len(fake_s3.lists()) == 2 and fake_http.requests == []
    assert not (cli.cwd / PROGRESS).exists()


def test_a_later_page_that_fails_ends_the_run_and_resume_posts_the_rest(cli, fake_http, fake_s3):
    paged_bucket(fake_s3, fake_http, SEVEN)
    fake_s3.deny_listing("docs", 500, from_page=2)

    failed = ingest(cli, fake_http, "s3://docs", env=fake_s3.env())

    err = failed.stderr.decode()
    assert failed.returncode == 1
    # The documents handed out before the failure are posted and recorded; then the listing's error, in
    # the words of a listing that fails at once, ends the run without a summary.
    assert [d["name"] for d in posted(fake_http)] == SEVEN[:4]
    assert len(failed.stdout.decode().splitlines()) == 4
    ingested = "".join(f"{GREEN}✓ ingested batch of 1 — {n}/{n} done{RESET}\n" for n in range(1, 5))
    assert err.startswith(ingested + "error: list s3://docs: list docs/: HTTP 500: <?xml version=\"1.0\" "
                          "encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"), err
    assert err.endswith("...\n") and err.count("\n") == 6
    assert sorted(json.loads((cli.cwd / PROGRESS).read_text())["completed"]) == SEVEN[:4]

    fake_s3.allow_listing("docs")
    fake_http.requests.clear()
    resumed = ingest(cli, fake_http, "s3://docs", "--resume", env=fake_s3.env())

    assert resumed.returncode == 0, resumed.stderr.decode()
    assert [d["name"] for d in posted(fake_http)] == SEVEN[4:]
    assert resumed.stderr.decode().endswith(f"\n{GREEN}Done: 3 documents ingested → corpus \"c\"{RESET}\n")
    assert not (cli.cwd / PROGRESS).exists()
