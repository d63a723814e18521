#!/usr/bin/env python3
"""Checks a built Windows Orvane.aex without running it: a PE32+ DLL for x86-64 that exports exactly
the four entry points, imports no MinGW runtime DLL, and holds the property list (PIPL 16000), the
logo (type 255, id 254, a PNG) and a version resource. Prints what it found; exits 1 on a fault."""
import os
import struct
import sys

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "Resources")
sys.path.insert(0, SOURCE)
sys.dont_write_bytecode = True
import pipl  # noqa: E402  the one description of the property list

EXPORTS = {"EffectMain", "PluginDataEntryFunction", "xGPUFilterEntry", "NvOptimusEnablementCuda"}
MINGW_DLLS = ("libstdc++", "libgcc", "libwinpthread")
RT_VERSION = 16


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x20B:
            raise ValueError("not PE32+ (optional header magic %#x)" % self.magic)
        count = struct.unpack_from("<I", data, opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address %#x is in no section" % rva)

    def cstr(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii")

    def exports(self):
        rva, size = self.dirs[0]
        if not rva:
            return set()
        o = self.offset(rva)
        names, name_table = struct.unpack_from("<II", self.data, o + 24)[0], struct.unpack_from("<I", self.data, o + 32)[0]
        functions = struct.unpack_from("<I", self.data, o + 20)[0]
        if functions != names:
            raise ValueError("%d exported addresses for %d names (exports by ordinal only?)" % (functions, names))
        return {self.cstr(struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)[0]) for i in range(names)}

    def imports(self):
        rva, _ = self.dirs[1]
        out = []
        o = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, o)
            if entry == (0, 0, 0, 0, 0):
                return out
            out.append(self.cstr(entry[3]))
            o += 20

    def resources(self):
        """(type, id, language) -> bytes, for the three-level resource tree."""
        base_rva, _ = self.dirs[2]
        base = self.offset(base_rva)
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if name & 0x80000000:
                    o = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, o)[0]
                    name = self.data[o + 2:o + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for rtype, t1 in entries(0):
            for rid, t2 in entries(t1 & 0x7FFFFFFF):
                for lang, leaf in entries(t2 & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    o = self.offset(data_rva)
                    found[(rtype, rid, lang)] = self.data[o:o + size]
        return found


def main(path):
    with open(path, "rb") as f:
        pe = PE(f.read())
    faults = []
    if pe.machine != 0x8664:
        faults.append("machine %#x is not x86-64" % pe.machine)
    if not pe.characteristics & 0x2000:
        faults.append("not a DLL")
    exports = pe.exports()
    print("exports:", ", ".join(sorted(exports)))
    if exports != EXPORTS:
        faults.append("exports differ from the four entry points: %s" % sorted(exports ^ EXPORTS))
    imports = pe.imports()
    print("imports:", ", ".join(imports))
    for dll in imports:
        if dll.lower().startswith(MINGW_DLLS):
            faults.append("depends on MinGW's %s" % dll)
    for needed in ("OpenCL.dll", "d3d9.dll"):
        if needed.lower() not in (d.lower() for d in imports):
            faults.append("does not import %s" % needed)
    resources = pe.resources()
    print("resources:", ", ".join("%s/%s/%s (%d bytes)" % (t, i, l, len(d)) for (t, i, l), d in sorted(
        resources.items(), key=str)))
    pipl_data = [d for (t, i, l), d in resources.items() if t == "PIPL" and i == 16000 and l == 1033]
    logo = [d for (t, i, l), d in resources.items() if t == 255 and i == 254 and l == 1033]
    version = [d for (t, i, l), d in resources.items() if t == RT_VERSION]
    if not pipl_data or pipl_data[0] != pipl.pipl_bytes():
        faults.append("no property list (PIPL 16000, language 1033) equal to src/Resources/pipl.py's")
    with open(os.path.join(SOURCE, pipl.LOGO_FILE), "rb") as f:
        if not logo or logo[0] != f.read():
            faults.append("no logo (type 255, id 254, language 1033) equal to src/Resources/%s" % pipl.LOGO_FILE)
    if not version or "Orvane.aex".encode("utf-16-le") not in version[0]:
        faults.append("no version resource naming Orvane.aex")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/windows/Orvane.aex"))
