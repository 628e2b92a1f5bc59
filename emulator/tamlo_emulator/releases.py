"""The release download site's VERSION file, at the path the client reads.

The emulator claims the client's own release as the latest, so `tamlo-cli update` built against it
(TAMLO_RELEASE_BASE_URL=http://127.0.0.1:PORT) reports "up to date".
"""
LATEST = "v0.5.2"
VERSION_PATH = "/dl/tamlo-cli/latest/VERSION"


def version_file():
    """The file's bytes: the version and a line feed, as a release pipeline writes it."""
    return (LATEST + "\n").encode("ascii")
