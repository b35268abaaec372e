"""zrsgen: turns the protocol schemas (protocols/<P>/*.x) into C++.

One module a phase, each importing only the phases before it: model, parse,
schema, then the writers (cxx, header, records, entry_points, meta, rpcgen),
tree and cli. README.md here says where each phase lives.
"""
