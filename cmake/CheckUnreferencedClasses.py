#!/usr/bin/env python3
"""Fails when a class of src/ is reached by nothing but its own files.

A class declared at the top of a header in src/ must be named somewhere in src/ or apps/ outside
its own files (the header and source of the same name); tests do not count, since a class only the
tests reach is not part of the app. Inside its own files, a use by another class there (a
member, a parameter, a template argument) counts too, since that class may be the one reached;
its declaration, constructors and member definitions do not. Test doubles are exempt by their names: they start with what they stand in
as (Fake, Stub, Mock, Manual, Recording, Scripted, Inert, Inline), or Scoped and one of those.

Usage: CheckUnreferencedClasses.py <source root>
"""

import os
import re
import sys

TEST_DOUBLE = re.compile(r'(Scoped)?(Fake|Stub|Mock|Manual|Recording|Scripted|Inert|Inline)[A-Z]')
DECLARATION = re.compile(
    r'^(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Z][A-Za-z0-9_]*)(?:\s+final)?\s*(?::[^;{]*)?\{', re.M)
TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
# An include names a file, and a comment may name a class: neither is a use.
NOT_CODE = re.compile(r'^\s*#\s*include[^\n]*|//[^\n]*|/\*.*?\*/', re.M | re.S)


def sources(root):
    for top in ('src', 'apps'):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(('.h', '.cpp')):
                    path = os.path.join(folder, name)
                    with open(path, encoding='utf-8', errors='replace') as file:
                        yield os.path.relpath(path, root), file.read()


def used_inside(name, text):
    """Whether `text` uses class `name` as something other than its own declaration and members."""
    variable_or_type = re.compile(
        r'(?<![~\w])' + name + r'\b(?!\s*::)(?:\s*[&*]+\s*|\s+)(?!operator\b|const\b)[A-Za-z_]'
        r'|[<,]\s*(?:const\s+)?' + name + r'\b\s*[&*]?\s*[,>]'
        r'|\b(?:new|throw|using\s+\w+\s*=)\s*' + name + r'\b'
        r'|\bcatch\s*\(\s*(?:const\s+)?' + name + r'\b')
    for match in variable_or_type.finditer(text):
        before = text[max(0, match.start() - 8):match.start()]
        if not re.search(r'(class|struct)\s+$', before):
            return True
    return False


def unreferenced(root):
    files = dict(sources(root))
    code = {path: NOT_CODE.sub(' ', text) for path, text in files.items()}
    uses = {}  # name -> file stems naming it
    for path, text in code.items():
        stem = os.path.splitext(path)[0]
        for word in set(TOKEN.findall(text)):
            uses.setdefault(word, set()).add(stem)
    found = []
    for path, text in sorted(files.items()):
        if not path.startswith('src' + os.sep) or not path.endswith('.h'):
            continue
        stem = os.path.splitext(path)[0]
        own = [code[own_path] for own_path in (stem + '.h', stem + '.cpp') if own_path in code]
        for match in DECLARATION.finditer(text):
            name = match.group(1)
            if TEST_DOUBLE.match(name):
                continue
            if uses.get(name, set()) - {stem}:
                continue
            if any(used_inside(name, own_text) for own_text in own):
                continue
            found.append(f'{path}: {name} is referenced by nothing but its own files')
    return found


def main():
    found = unreferenced(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} unreferenced classes: wire each into the app, or remove it')
        return 1
    print('Every class of src/ is referenced')
    return 0


if __name__ == '__main__':
    sys.exit(main())
