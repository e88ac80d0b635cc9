#!/usr/bin/env python3
"""Prints the core sources (src/**/*.cpp, relative to the checkout, one a line) that the given harnesses reach
through their project includes, so the fuzz build compiles only those. A header brings in the source of the
same name and every source of its folder that includes it (files that implement part of a header, such as
download_file.cpp for download_manager.hpp); a source brings in what it includes in turn.
Usage: sources.py <checkout> <harness.cpp>..."""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    src = root / "src"

    def includes(path):
        found = []
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            for base in (src, path.parent):
                target = (base / name).resolve()
                if target.is_file():
                    found.append(target)
                    break
        return found

    # Header -> the sources that implement it.
    implementers = {}
    for source in sorted(src.rglob("*.cpp")):
        source = source.resolve()
        own = source.with_suffix(".hpp")
        if own.is_file():
            implementers.setdefault(own, set()).add(source)
        for header in includes(source):
            if header.parent == source.parent and header.suffix == ".hpp":
                implementers.setdefault(header, set()).add(source)

    seen = set()
    todo = [pathlib.Path(a).resolve() for a in sys.argv[2:]]
    needed = set()
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        if path.suffix == ".cpp" and src in path.parents:
            needed.add(path)
        todo.extend(implementers.get(path, ()))
        todo.extend(includes(path))
    for path in sorted(needed):
        print(path.relative_to(root).as_posix())


if __name__ == "__main__":
    main()
