"""A local stand-in for the embedding and retrieval service, for trying tamlo-cli without an account.

It binds to 127.0.0.1 only and answers deterministically, so the same request always gets the same
vectors.
"""
