#!/usr/bin/env python3
"""Checks the CUDA kernel module a built library embeds (the Windows Orvane.aex, or any file that
holds it): one uncompressed fat binary with an sm_75 ELF and compute_75 PTX, each holding the
three kernels under their device names. Prints what it found; exits 1 with the reason otherwise."""
import struct
import sys

FATBIN_MAGIC = 0xBA55ED50
KERNELS = ("ResizeKernel", "MainKernel", "PixelKernel")


def fatbins(data):
    """(offset, entries) of each fat binary in the bytes; an entry is (kind, arch, payload)."""
    found = []
    at = data.find(struct.pack("<I", FATBIN_MAGIC))
    while at >= 0:
        version, header, size = struct.unpack_from("<HHQ", data, at + 4)
        if version == 1 and header == 16 and at + header + size <= len(data):
            entries, e, end = [], at + header, at + header + size
            while e + 32 <= end:
                kind, _, entry_header, payload = struct.unpack_from("<HHIQ", data, e)
                arch = struct.unpack_from("<I", data, e + 28)[0]
                if e + entry_header + payload > end:
                    break
                entries.append((kind, arch, data[e + entry_header:e + entry_header + payload]))
                e += entry_header + payload
            found.append((at, entries))
        at = data.find(struct.pack("<I", FATBIN_MAGIC), at + 4)
    return found


def check(path):
    data = open(path, "rb").read()
    modules = fatbins(data)
    if len(modules) != 1:
        return f"{len(modules)} fat binaries, not one"
    offset, entries = modules[0]
    elf = [e for e in entries if e[0] == 2]
    ptx = [e for e in entries if e[0] == 1]
    if len(entries) != 2 or len(elf) != 1 or len(ptx) != 1:
        return f"entries of kinds {[e[0] for e in entries]}, not one machine-code (2) and one PTX (1)"
    (_, elf_arch, elf_code), (_, ptx_arch, ptx_text) = elf[0], ptx[0]
    if elf_arch != 75 or ptx_arch != 75:
        return f"architectures {elf_arch} (ELF) and {ptx_arch} (PTX), not 75"
    if not elf_code.startswith(b"\x7fELF"):
        return "the machine-code entry is not an uncompressed ELF"
    if b".target sm_75" not in ptx_text:
        return "the PTX entry does not target sm_75 (or is compressed)"
    for name in KERNELS:
        if f".entry {name}(".encode() not in ptx_text:
            return f"the PTX has no entry {name}"
        if f".text.{name}\0".encode() not in elf_code:
            return f"the ELF has no code section for {name}"
    print(f"{path}: fat binary at 0x{offset:x}: sm_75 ELF ({len(elf_code)} bytes) and PTX ({len(ptx_text)} bytes) "
          f"with {', '.join(KERNELS)}")
    return None


if __name__ == "__main__":
    problem = check(sys.argv[1])
    if problem:
        print(f"{sys.argv[1]}: {problem}", file=sys.stderr)
        sys.exit(1)
