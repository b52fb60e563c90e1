#!/usr/bin/python3
"""Checks that the libraries' link graph is their include graph, one way.

Reads every CMakeLists.txt of the source folders (tests and benchmarks
aside): the libraries and programs they declare, with their sources, and
their target_link_libraries. A header belongs to the target that lists it or
its .cpp among its sources, else to the one target whose sources sit in its
folder. Then, for each target, the files it owns and their quoted #include
lines give the targets it includes. Fails when a target includes a header of
a target it does not link directly, links one of ours it includes nothing of,
or when the graph has a cycle (two targets that depend on each other).

Usage: link_graph.py <source root>
"""
import os
import re
import sys

SOURCE_FOLDERS = ("platform", "runtime", "natives", "debug", "server-tls", "programs", "tools")
DECLARATIONS = ("add_library", "add_executable", "mrvm_profiled_library")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
LIBRARY_KINDS = {"STATIC", "SHARED", "OBJECT", "MODULE", "INTERFACE", "EXCLUDE_FROM_ALL"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def commands(text):
    """Yields (name, arguments) of each CMake command call in `text`."""
    text = re.sub(r"#(?!\[\[)[^\n]*", "", text)
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, match.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield match.group(1), text[match.end():i - 1].split()


def read_targets(root):
    """Targets by name: folder, source files (relative to root), linked names."""
    targets, links = {}, []
    for top in SOURCE_FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            if "CMakeLists.txt" not in files:
                continue
            with open(os.path.join(folder, "CMakeLists.txt")) as f:
                text = f.read()
            for command, args in commands(text):
                if command in DECLARATIONS and args and "$" not in args[0]:
                    sources = set()
                    for arg in args[1:]:
                        if arg in LIBRARY_KINDS or "$" in arg or arg.startswith('"'):
                            continue
                        path = os.path.normpath(os.path.relpath(os.path.join(folder, arg), root))
                        if os.path.isfile(os.path.join(root, path)):
                            sources.add(path)
                    targets[args[0]] = {"sources": sources, "links": set()}
                elif command == "target_link_libraries" and args:
                    links.append((args[0], args[1:]))
    for name, items in links:
        name = re.sub(r"_quillon$", "", name) if name not in targets else name
        for item in items:
            item = re.sub(r"_quillon$", "", item)
            if item in targets and item != name:
                targets[name]["links"].add(item)
    return targets


def header_owners(root, targets):
    """The target that owns each header of the source folders, and the
    headers no target or more than one target could own."""
    owners, problems = {}, []
    by_folder = {}
    for name, target in targets.items():
        for source in target["sources"]:
            if source.endswith((".h", ".inc")):
                owners[source] = name
            else:
                header = os.path.splitext(source)[0] + ".h"
                if os.path.isfile(os.path.join(root, header)):
                    owners.setdefault(header, name)
                by_folder.setdefault(os.path.dirname(source), set()).add(name)
    for top in SOURCE_FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in files:
                path = os.path.relpath(os.path.join(folder, file), root)
                if not file.endswith((".h", ".inc")) or path in owners:
                    continue
                candidates = by_folder.get(os.path.dirname(path), set())
                if len(candidates) == 1:
                    owners[path] = next(iter(candidates))
                else:
                    problems.append(f"{path}: owned by {'no target' if not candidates else 'one of ' + ', '.join(sorted(candidates))}"
                                    " (list it among one target's sources)")
    return owners, problems


def included_targets(root, name, targets, owners):
    """The targets whose headers the files of `name` include, each with one
    include line that shows it."""
    files = set(targets[name]["sources"]) | {h for h, owner in owners.items() if owner == name}
    found = {}
    for file in sorted(files):
        with open(os.path.join(root, file), errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            for path in (os.path.join(os.path.dirname(file), include), include):
                path = os.path.normpath(path)
                if os.path.isfile(os.path.join(root, path)):
                    break
            else:
                continue  # generated or not ours
            owner = owners.get(path)
            if owner and owner != name:
                found.setdefault(owner, f"{file}: #include \"{include}\"")
    return found


def cycle(graph):
    """One cycle of `graph` (a list of names) or None."""
    state = {}

    def visit(node, path):
        state[node] = 1
        for next_node in sorted(graph[node]):
            if state.get(next_node) == 1:
                return path[path.index(next_node):] + [next_node]
            if next_node not in state:
                found = visit(next_node, path + [next_node])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    targets = read_targets(root)
    owners, errors = header_owners(root, targets)
    graph = {}
    for name in sorted(targets):
        includes = included_targets(root, name, targets, owners)
        links = targets[name]["links"]
        graph[name] = set(includes) | links
        for missing in sorted(set(includes) - links):
            errors.append(f"{name} includes {missing} without linking it ({includes[missing]})")
        for unused in sorted(links - set(includes)):
            errors.append(f"{name} links {unused} but includes none of its headers")
    loop = cycle(graph)
    if loop:
        errors.append("targets depend on each other: " + " -> ".join(loop))
    for error in errors:
        print(error)
    print(f"{len(targets)} targets, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
