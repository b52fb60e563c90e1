#!/usr/bin/env python3
"""The reference of the native classes, docs/natives-<program>.md.

Merges what each program registers (its classes, parents, fields,
constants and entries, as `mrvm-natives --reference` lists them) with the
descriptions in docs/natives.txt, and writes or checks the reference:

  natives_reference.py --docs DIR --program tessar=LISTER [--program quillon=LISTER]
                       [--all-programs] (--write [--list-undescribed] | --check)

--check fails when a generated file differs from what the tables give now,
when a native has no description and is not named in the allow-list
DIR/natives-undescribed.txt, when a description or an allow-list line names
a native no program registers (checked only with --all-programs: every
program is given), or when a native both has a description and is
allow-listed. --write --list-undescribed rewrites the allow-list with the
natives still without a description (and removes it when none is left).

docs/natives.txt, one record a line, fields separated by tabs, `#` starts a
comment line:

  PATH  MEMBER  SIGNATURE  TEXT
      A native: the class whose native it is (an entry registered under
      another class's name, "Stream.read()" in /GZipInputStream, is described
      once, under /Stream), its member name as `.native` names it, its
      parameter list and result ("(/int,/String) /void"; a constructor or
      finalizer has no result) and one line on what it does and raises.
  PATH  .class  -  TEXT
      A paragraph on the class.
  PATH  .derive  MEMBERS  TEXT
      The class is one a program derives from: MEMBERS (blank-separated)
      are the entries a derived class fills, TEXT what else it must do.

PATH may carry a program, "quillon:/Vector": that record applies to that
program and takes precedence there over the record without one.
"""

import argparse
import difflib
import os
import subprocess
import sys
import tempfile

REGENERATE = "cmake --build <build tree> --target natives-reference"
UNBOUND = "<unbound>"


class Entry:
    def __init__(self, kind, position, bound, name):
        self.kind = kind  # static, instance or finalizer
        self.position = int(position)
        self.bound = bound == "bound"
        self.name = name
        paren = name.find("(")
        dot = name.rfind(".", 0, paren if paren >= 0 else len(name))
        self.member = name[dot + 1:]
        # The class whose native this is: "List.Iterator.next" -> /List/Iterator.
        self.owner = "/" + name[:dot].replace(".", "/") if dot >= 0 else None


class NativeClass:
    def __init__(self, path, class_id, parent, base, proxies):
        self.path = path
        self.class_id = int(class_id)
        self.parent = None if parent == "-" else parent
        self.base = int(base)
        self.proxies = int(proxies)
        self.fields = []
        self.constants = []
        self.entries = []


class Profile:
    def __init__(self, program, name, classes):
        self.program = program  # tessar, quillon
        self.name = name  # Tessar, Quillon
        self.classes = classes


def read_profile(program, lister, scratch):
    listing = os.path.join(scratch, program + ".txt")
    subprocess.run([lister, "--reference", listing], check=True)
    name = program
    classes = []
    with open(listing, encoding="utf-8") as file:
        for line in file:
            record = line.rstrip("\n").split("\t")
            if record[0] == "profile":
                name = record[1]
            elif record[0] == "class":
                classes.append(NativeClass(*record[1:6]))
            elif record[0] == "field":
                classes[-1].fields.append(record[2])
            elif record[0] == "constant":
                classes[-1].constants.append((record[1], record[2], "\t".join(record[3:])))
            elif record[0] == "entry":
                classes[-1].entries.append(Entry(*record[1:5]))
    return Profile(program, name, classes)


class Descriptions:
    """docs/natives.txt: natives, class paragraphs and derive records."""

    def __init__(self, path):
        self.path = path
        self.records = {}  # (program or None, path, member) -> (signature, text, line)
        self.errors = []
        with open(path, encoding="utf-8") as file:
            for number, line in enumerate(file, 1):
                line = line.rstrip("\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                where = "%s:%d" % (os.path.basename(path), number)
                if len(fields) != 4 or not all(field.strip() for field in fields):
                    self.errors.append("%s: want 4 tab-separated fields: PATH MEMBER SIGNATURE TEXT" % where)
                    continue
                program, _, class_path = fields[0].rpartition(":")
                key = (program or None, class_path, fields[1])
                if key in self.records:
                    self.errors.append("%s: %s %s described twice" % (where, fields[0], fields[1]))
                    continue
                if not fields[1].startswith(".") and "(" in fields[1]:
                    listed = fields[1][fields[1].index("("):]
                    if not fields[2].startswith(listed):
                        self.errors.append("%s: %s %s: the signature %s does not start with %s"
                                           % (where, fields[0], fields[1], fields[2], listed))
                self.records[key] = (fields[2], fields[3], where)

    def find(self, program, class_path, member):
        return self.records.get((program, class_path, member)) or self.records.get((None, class_path, member))


def read_allow_list(path):
    allowed = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            for line in file:
                line = line.strip()
                if line and not line.startswith("#"):
                    class_path, _, member = line.partition(" ")
                    allowed.add((class_path, member))
    return allowed


def cell(text):
    return text.replace("|", "\\|")


def code(text):
    return "`` %s ``" % text if "`" in text else "`%s`" % text


def anchor(path):
    # GitHub's heading ids: lower case, punctuation other than - and _ dropped.
    return "".join(c for c in path.lower() if c.isalnum() or c in "-_")


def position_text(entry):
    return ("S%d" if entry.kind == "static" else "I%d") % entry.position


def render(profile, descriptions, other_names):
    out = []
    write = out.append
    write("# Native classes of %s" % profile.name)
    write("")
    write("Generated from %s's registration tables and `docs/natives.txt` by "
          "`tools/natives/natives_reference.py`; do not edit it by hand: after a change to either, run `%s`."
          % (profile.name, REGENERATE))
    write("")
    write("How to call a native, make a native object and derive a class: `tools/assembler/README.md`. "
          "Each class lists its entries in registration order. `.native NAME %s` makes an entry callable "
          "as `@NAME`, its member written as in the *native* column; the signature gives the parameter "
          "and result types. `I3` is instance position 3: a class derived from this one fills it as its "
          "method 3 (`method:0.3`) when the runtime calls it back; `S0` is static position 0, called without "
          "a receiver. Instance entries without a result are constructors (a native object's peer is made "
          "by one) or the finalizer. The natives of a native object whose constructor native did not run "
          "raise `/IllegalArgumentException` \"object is nilptr\" (\"can't found field\" on an object "
          "without the field). In the collections `/String` stands for the element type: values of any "
          "type are taken. %s" % ("/Class member", other_names))
    write("")
    derived = [c for c in profile.classes if descriptions.find(profile.program, c.path, ".derive")]
    if derived:
        write("Classes a program derives from, with the methods it fills: "
              + ", ".join("[%s](#%s)" % (c.path, anchor(c.path)) for c in derived) + ".")
        write("")
    write("## Classes")
    write("")
    write("| id | class | parent | entries |")
    write("|---|---|---|---|")
    for c in profile.classes:
        write("| %d | [%s](#%s) | %s | %d |" % (c.class_id, c.path, anchor(c.path), c.parent or "", len(c.entries)))
    write("")
    for c in profile.classes:
        write("## %s" % c.path)
        write("")
        facts = ["Class id %d" % c.class_id]
        facts.append("parent `%s`" % c.parent if c.parent else "no parent")
        if c.fields:
            facts.append("fields " + ", ".join("%d `%s`" % (i, f) for i, f in enumerate(c.fields)))
        else:
            facts.append("no instance fields")
        if c.proxies:
            facts.append("instance positions 0 to %d are remote-call proxies, never bound" % (c.proxies - 1))
        write("; ".join(facts) + ".")
        write("")
        paragraph = descriptions.find(profile.program, c.path, ".class")
        if paragraph:
            write(paragraph[1])
            write("")
        derive = descriptions.find(profile.program, c.path, ".derive")
        if derive:
            members = derive[0].split()
            write("**Deriving from %s.** %s The runtime calls the methods below by number: the derived "
                  "class's `.method` lines must put each at the number shown (its `method:0.N`), with the "
                  "methods before it declared too; one at another number is not found, and the call raises "
                  "\"method not implemented!\"." % (c.path, derive[1]))
            write("")
            write("| method | fills | signature |")
            write("|---|---|---|")
            for member in members:
                for entry in c.entries:
                    if entry.member == member and entry.kind == "instance":
                        signature = describe(descriptions, profile, entry)
                        write("| %d | %s | %s |" % (entry.position, code(member),
                                                    code(signature[0]) if signature else ""))
                        break
                else:
                    write("| | %s | not registered in %s |" % (code(member), profile.name))
            write("")
        if c.constants:
            write("Constants (static fields, in order):")
            write("")
            write("| # | name | type | value |")
            write("|---|---|---|---|")
            for i, (name, kind, value) in enumerate(c.constants):
                write("| %d | `%s` | %s | %s |" % (i, name, kind, code(value) if value else '""'))
            write("")
        if c.entries:
            write("| pos | native | signature | what it does |")
            write("|---|---|---|---|")
            for entry in c.entries:
                native = code(entry.member) if entry.name != UNBOUND else "(none)"
                if entry.kind == "finalizer":
                    native += " (finalizer)"
                if entry.owner and entry.owner != c.path and entry.name != UNBOUND:
                    native += " from `%s`" % entry.owner
                found = describe(descriptions, profile, entry)
                signature = code(found[0]) if found else ""
                if not entry.bound:
                    text = "Not bound in %s: a call of it ends the run as an unbound native does." % profile.name
                else:
                    text = found[1] if found else ""
                write("| %s | %s | %s | %s |" % (position_text(entry), native, cell(signature), cell(text)))
            write("")
    return "\n".join(out)


def describe(descriptions, profile, entry):
    if entry.name == UNBOUND or not entry.owner:
        return None
    return descriptions.find(profile.program, entry.owner, entry.member)


def missing_natives(profiles, descriptions):
    return sorted({(entry.owner, entry.member) for profile in profiles for c in profile.classes
                   for entry in c.entries
                   if entry.bound and entry.name != UNBOUND
                   and not descriptions.find(profile.program, entry.owner, entry.member)})


def check_descriptions(profiles, descriptions, allowed, complete):
    errors = list(descriptions.errors)
    natives = set()  # (program, owner, member)
    classes = set()
    for profile in profiles:
        for c in profile.classes:
            classes.add((profile.program, c.path))
            for entry in c.entries:
                if entry.name != UNBOUND and entry.bound:
                    natives.add((profile.program, entry.owner, entry.member))
    missing = missing_natives(profiles, descriptions)
    for key in missing:
        if key not in allowed:
            errors.append("%s %s: no description in docs/natives.txt" % key)
    described = {key for key in allowed if key not in missing and any(k[1:] == key for k in natives)}
    for key in sorted(described):
        errors.append("%s %s: described, so remove it from natives-undescribed.txt" % key)
    if complete:
        programs = {p.program for p in profiles}
        for (program, class_path, member), (_, _, where) in sorted(descriptions.records.items(),
                                                                 key=lambda item: item[1][2]):
            wanted = [program] if program else programs
            if member.startswith("."):
                known = any((p, class_path) in classes for p in wanted)
            else:
                known = any((p, class_path, member) in natives for p in wanted)
            if program and program not in programs:
                known = False
            if not known:
                errors.append("%s: %s %s: no such native or class is registered" % (where, class_path, member))
        for key in sorted(allowed):
            if not any(k[1:] == key for k in natives):
                errors.append("natives-undescribed.txt: %s %s: no such native is registered" % key)
    return errors, len([key for key in missing if key in allowed])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", required=True)
    parser.add_argument("--program", action="append", required=True, help="NAME=LISTER")
    parser.add_argument("--all-programs", action="store_true",
                        help="every program is given: descriptions of no native are errors")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    parser.add_argument("--list-undescribed", action="store_true",
                        help="with --write: write the natives without a description to natives-undescribed.txt")
    args = parser.parse_args()

    descriptions = Descriptions(os.path.join(args.docs, "natives.txt"))
    allow_list = os.path.join(args.docs, "natives-undescribed.txt")
    allowed = read_allow_list(allow_list)
    with tempfile.TemporaryDirectory() as scratch:
        profiles = [read_profile(*spec.split("=", 1), scratch) for spec in args.program]
    if args.write and args.list_undescribed:
        undescribed = missing_natives(profiles, descriptions)
        if undescribed:
            with open(allow_list, "w", encoding="utf-8") as file:
                file.write("# Natives still without a description in natives.txt: class path, member.\n")
                for key in undescribed:
                    file.write("%s %s\n" % key)
        elif os.path.exists(allow_list):
            os.remove(allow_list)
        allowed = read_allow_list(allow_list)
    errors, missing = check_descriptions(profiles, descriptions, allowed, args.all_programs)

    failed = False
    for profile in profiles:
        # Named whether or not this build lists the other program, so the text stays the same.
        other = {"tessar": "quillon", "quillon": "tessar"}.get(profile.program)
        other_names = ("The other program's list: `natives-%s.md`." % other) if other else ""
        text = render(profile, descriptions, other_names) + "\n"
        target = os.path.join(args.docs, "natives-%s.md" % profile.program)
        if args.write:
            with open(target, "w", encoding="utf-8") as file:
                file.write(text)
            continue
        try:
            with open(target, encoding="utf-8") as file:
                current = file.read()
        except FileNotFoundError:
            print("%s is missing: run `%s`" % (target, REGENERATE))
            failed = True
            continue
        if current != text:
            failed = True
            diff = list(difflib.unified_diff(current.splitlines(), text.splitlines(), target, "the tables now",
                                             lineterm="", n=0))
            print("%s is stale (%d lines differ); run `%s`:" % (target, len(diff), REGENERATE))
            print("\n".join(diff[:40]))
    for error in errors:
        print(error)
    if missing:
        print("%d natives still without a description, allow-listed in natives-undescribed.txt" % missing)
    if args.write:
        return 1 if descriptions.errors else 0
    if errors or failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
