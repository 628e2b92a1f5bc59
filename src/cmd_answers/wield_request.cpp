/*
 * Binds every flag of `answers` to a field of a WieldRequest, so that parsing the flag set writes
 * the request in place, with the --ingest-dir family writing into its `bulk` member. Value hints
 * and the allowed --mode values are attached by flag name after all flags exist.
 */
#include "cmd_answers/wield_request.h"

namespace tamlo::answers {

// The defaults named here are the flags' own defaults, and they differ in places from
// WieldRequest's initializers: topK starts at 0 in the struct, while --top-k defaults to 5.
void defineWieldFlags(cli::FlagSet& fs, WieldRequest& r) {
  fs.stringVar(&r.query, "query", "", "Query text (retrieval or grounded answer)");
  fs.stringVar(&r.mode, "mode", "vectors", "Query mode: vectors | answer");
  fs.intVar(&r.topK, "top-k", 5, "Number of hits to retrieve");
  fs.boolVar(&r.addQueryInstruction, "add-query-instruction", true,
             "Prepend the retrieval instruction to the embedded query (server default: on)");
  fs.stringVar(&r.ingest, "ingest", "", "Ingest this text as a document");
  fs.stringVar(&r.ingestFile, "ingest-file", "", "Ingest this file as a document");
  fs.stringVar(&r.bulk.ingestDir, "ingest-dir", "", "Bulk-ingest a local directory or s3://bucket/prefix");
  fs.boolVar(&r.bulk.resume, "resume", false, "--ingest-dir: skip files/objects already ingested");
  fs.intVar(&r.bulk.maxDocs, "max-docs", 0, "--ingest-dir: stop after N documents (0 = unlimited)");
  fs.intVar(&r.bulk.maxDocBytes, "max-doc-bytes", 0,
            "--ingest-dir: skip (and list) documents larger than N bytes; they are not marked done "
            "(0 = server cap only)");
  fs.boolVar(&r.bulk.async, "async", false,
             "--ingest-dir: submit each document as an async job and wait for it (documents up to 30 MB; "
             "needed for anything over ~500 KB)");
  fs.stringVar(&r.bulk.shard, "shard", "",
               "--ingest-dir: work on one slice I/N of the corpus (e.g. 0/2, or auto: the Slurm array task or "
               "Indexed Job pod); each shard needs its own working directory");
  // --jobs is taken as text so that "auto" can stand beside a number; the 1-64 range appears only
  // in the help text here.
  fs.stringVar(&r.bulk.jobsText, "jobs", "1", "--ingest-dir: documents in flight at once (1-64, or auto)");
  fs.intVar(&r.bulk.asyncPollSeconds, "async-poll-seconds", 15, "--async: seconds between job status checks");
  // 15 seconds between polls and 600 minutes for a job equal bulk ingest's kDefaultPollInterval
  // and kDefaultJobTimeout of 10 hours.
  fs.intVar(&r.bulk.asyncTimeoutMinutes, "async-timeout-minutes", 600,
            "--async: give up on one document after N minutes");
  fs.stringVar(&r.bulk.s3Endpoint, "s3-endpoint", "",
               "--ingest-dir s3://...: S3-compatible endpoint (default: $AWS_ENDPOINT_URL)");
  fs.stringVar(&r.name, "name", "", "Document name (ingest)");
  fs.stringVar(&r.target, "target", "", "Target (default: appliance)");
  fs.boolVar(&r.quiet, "quiet", false, "Suppress status line, output JSON only");
  // --mode accepts only the entries of kQueryModes, and its default "vectors" is one of them.
  fs.setChoices("mode", kQueryModes);
  // Hints record the kind of value a flag takes: a file, a directory or a target.
  fs.setHint("ingest-file", cli::ValueHint::File);
  fs.setHint("ingest-dir", cli::ValueHint::Directory);
  fs.setHint("target", cli::ValueHint::Target);
}

}  // namespace tamlo::answers
