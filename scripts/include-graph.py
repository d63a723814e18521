#!/usr/bin/env python3
"""The include graph, drawn from the sources, checked against the layers.

    platform, hostapi  <-  Headers  <-  GPUUtils  <-  Kernel  <-  the effect (src/Orvane_*)

testhost sees hostapi only; tools see testhost; tests and bench see everything. Every quoted include
is written from its area's include root ("Headers/LogsController.h", "testhost/AEHost.h",
"unit/params_support.h"): no "../", no bare name found only beside the including file.

Checks: every quoted include resolves from the roots of its area, no arrow goes against the
direction, no cycle joins two files, and in the library (src/) no cycle joins two modules (a
module: a header and its sources, e.g. Orvane_CPU.h and Orvane_CPU.cpp). Prints the graph between the layers; --dot prints it for Graphviz; --files prints
every arrow. Exits non-zero on any fault. --qualify rewrites bare includes (a file beside the
including one, or a unique file name in the library) from the include root, then checks.
"""
import argparse
import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
AREAS = ['src', 'testhost', 'tests', 'tools', 'bench']
EXTENSIONS = ('.h', '.cpp', '.cu', '.cl')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

# The layers of src/, by folder; the top-level files are the effect. A layer may include its own
# files and those of the layers it sees.
SEES = {
    'platform': {'platform'},
    'hostapi': {'hostapi'},
    'Headers': {'platform', 'hostapi', 'Headers'},
    'GPUUtils': {'platform', 'hostapi', 'Headers', 'GPUUtils'},
    'Kernel': {'platform', 'hostapi', 'Headers', 'GPUUtils', 'Kernel'},
    'effect': {'platform', 'hostapi', 'Headers', 'GPUUtils', 'Kernel', 'effect', 'Resources'},
    'Resources': {'platform', 'Resources'},
    'testhost': {'hostapi', 'testhost'},
    'tools': {'testhost', 'tools'},
}
# Arrows against the direction that are still allowed, by name (including file, included file).
# The engine's launch state still holds this effect's scalar records: allowed until it no longer
# names them (CMakeLists.txt links that header and the lists it is made from into GPUUtils' include root).
ALLOWED = {
    ('src/GPUUtils/KernelEngine.h', 'src/Kernel/KernelArgRecords.h'),
}
# Where each area's quoted includes are looked up (folders of the repository).
SEARCH = {
    'src': ['src'],
    'testhost': ['.', 'src'],
    'tests': ['tests', 'src', '.'],
    'tools': ['tools', '.', 'src'],
    'bench': ['bench', '.', 'src'],
}


def layer_of(path):
    parts = path.split('/')
    if parts[0] == 'src':
        return parts[1] if len(parts) > 2 else 'effect'
    return parts[0]


def sources():
    for area in AREAS:
        for folder, _, names in os.walk(os.path.join(ROOT, area)):
            for name in sorted(names):
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def module_of(path):
    return os.path.splitext(path)[0]


def find_cycles(graph):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in graph.get(node, ()):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def qualify():
    """Rewrites "Name.h" as "Folder/Name.h": the file beside the including one, else the one file of
    that name in src/."""
    paths = list(sources())
    by_name = collections.defaultdict(list)
    for path in paths:
        if path.startswith('src/'):
            by_name[os.path.basename(path)].append(path)
    for path in paths:
        area = path.split('/')[0]
        root = '.' if area == 'testhost' else area
        full = os.path.join(ROOT, path)
        with open(full, encoding='utf-8') as f:
            text = f.read()

        def rewrite(match):
            inc = match.group(2)
            if '/' in inc:
                return match.group(0)
            beside = os.path.join(os.path.dirname(path), inc)
            if os.path.isfile(os.path.join(ROOT, beside)):
                target = beside
            elif len(by_name.get(inc, [])) == 1:
                target = by_name[inc][0]
            else:
                return match.group(0)
            base = 'src' if target.startswith('src/') else root
            return f'{match.group(1)}"{os.path.relpath(target, base)}"'

        new = re.sub(r'^(\s*#\s*include\s*)"([^"]+)"', rewrite, text, flags=re.M)
        if new != text:
            with open(full, 'w', encoding='utf-8') as f:
                f.write(new)
            print(f'include-graph: qualified the includes of {path}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--dot', action='store_true', help='print the layer graph for Graphviz')
    parser.add_argument('--files', action='store_true', help='print every arrow between files')
    parser.add_argument('--qualify', action='store_true', help='write bare includes from the include root first')
    args = parser.parse_args()
    if args.qualify:
        qualify()

    faults = []
    arrows = []   # (from file, to file)
    for path in sources():
        area = path.split('/')[0]
        with open(os.path.join(ROOT, path), encoding='utf-8') as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            if inc.startswith('.') or '/../' in inc or '/./' in inc:
                faults.append(f'{path}: "{inc}": a relative include (write it from the include root)')
                continue
            target = None
            for base in SEARCH[area]:
                candidate = os.path.normpath(os.path.join(base, inc))
                if os.path.isfile(os.path.join(ROOT, candidate)):
                    target = candidate
                    break
            if target is None:
                faults.append(f'{path}: "{inc}": not found from the include root of {area}/')
                continue
            arrows.append((path, target))

    layer_arrows = collections.Counter()
    for src, dst in arrows:
        a, b = layer_of(src), layer_of(dst)
        if a != b:
            layer_arrows[(a, b)] += 1
        if a in SEES and b not in SEES[a]:
            if (src, dst) in ALLOWED:
                continue
            faults.append(f'{src} -> {dst}: {a} may not include {b}')
    for allowed in sorted(ALLOWED):
        if allowed not in arrows:
            print(f'include-graph: {allowed[0]} -> {allowed[1]} is gone: remove it from ALLOWED, and '
                  'the Kernel links from the GPUUtils root in CMakeLists.txt', file=sys.stderr)

    files = collections.defaultdict(set)
    modules = collections.defaultdict(set)
    for src, dst in arrows:
        files[src].add(dst)
        if src.startswith('src/') and module_of(src) != module_of(dst):
            modules[module_of(src)].add(module_of(dst))
    for cycle in find_cycles(files):
        faults.append('a cycle between the files ' + ', '.join(cycle))
    for cycle in find_cycles(modules):
        faults.append('a cycle between the modules ' + ', '.join(cycle))

    if args.files:
        for src, dst in arrows:
            print(f'{src} -> {dst}')
    elif args.dot:
        print('digraph includes {\n  rankdir=BT;')
        for (a, b), n in sorted(layer_arrows.items()):
            style = ' style=dashed color=red' if b not in SEES.get(a, {b}) else ''
            print(f'  "{a}" -> "{b}" [label={n}{style}];')
        print('}')
    else:
        print('Arrows between layers (number of includes):')
        for (a, b), n in sorted(layer_arrows.items()):
            mark = '' if b in SEES.get(a, {b}) else '   <- against the direction (allowed by name)'
            print(f'  {a:9} -> {b:9} {n:4}{mark}')
        print(f'{len(arrows)} includes in {len({s for s, _ in arrows})} files; no other faults'
              if not faults else '')
    for fault in faults:
        print('include-graph: ' + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
