"""What the project's tools and tests read in its binaries: ELF files through pyelftools, the exe
(PE) through pefile, and the debug information of both through llvm-dwarfdump. Nothing here reads
a header by offset or scrapes another tool's report of the headers."""

import io
import re
import subprocess

from elftools.elf.elffile import ELFFile

MAGIC = {b"\x7fELF": "ELF", b"MZ": "PE"}


def format_of(path):
    """"ELF", "PE", or None for any other file."""
    with open(path, "rb") as file:
        start = file.read(4)
    return next((name for magic, name in MAGIC.items() if start.startswith(magic)), None)


def is_pe(path):
    return format_of(path) == "PE"


def elf(path):
    """The ELF file at `path`, read whole, so that nothing keeps it open."""
    with open(path, "rb") as file:
        return ELFFile(io.BytesIO(file.read()))


def pe(path, **options):
    import pefile  # only the exe needs it

    return pefile.PE(path, **options)


def build_id(path):
    """The GNU build-id of an ELF file, or the CodeView signature of a PE image, in hex; None when
    it has none."""
    if is_pe(path):
        import pefile

        image = pe(path, fast_load=True)
        image.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
        for debug in getattr(image, "DIRECTORY_ENTRY_DEBUG", []):
            entry = debug.entry
            if entry is not None and getattr(entry, "CvSignature", None) == b"RSDS":
                # The GUID in its usual written order, as binutils and gdb take it.
                return (f"{entry.Signature_Data1:08x}{entry.Signature_Data2:04x}"
                        f"{entry.Signature_Data3:04x}{entry.Signature_Data4:02x}"
                        f"{entry.Signature_Data5:02x}{bytes(entry.Signature_Data6).hex()}")
        return None
    for section in elf(path).iter_sections():
        if section["sh_type"] == "SHT_NOTE":
            for note in section.iter_notes():
                if note["n_type"] == "NT_GNU_BUILD_ID":
                    return note["n_desc"]
    return None


def machine(path):
    """The ELF machine, as pyelftools names it ("EM_X86_64", "EM_ARM", ...)."""
    return elf(path)["e_machine"]


def is_64_bit(path):
    return elf(path).elfclass == 64


def symbol_value(path, name):
    """The value of symbol `name` in the symbol tables of an ELF file, or None."""
    for table in elf(path).iter_sections():
        if table["sh_type"] in ("SHT_SYMTAB", "SHT_DYNSYM"):
            for symbol in table.get_symbol_by_name(name) or []:
                return symbol["st_value"]
    return None


def is_thumb(path, address):
    """Whether the 32-bit ARM code at `address` is Thumb code, by the mapping symbols that mark
    where ARM ($a) and Thumb ($t) code begin."""
    table = elf(path).get_section_by_name(".symtab")
    marks = sorted((symbol["st_value"], symbol.name[1]) for symbol in table.iter_symbols()
                   if re.match(r"\$[at](\.|$)", symbol.name) and symbol["st_value"] <= address)
    return bool(marks) and marks[-1][1] == "t"


def instruction_word(path):
    """A reader of an ELF program's code: word(address) is the 32-bit instruction word there, in
    the program's byte order, or None where its code holds none."""
    program = elf(path)
    order = "little" if program.little_endian else "big"
    code = [(section["sh_addr"], section.data()) for section in program.iter_sections()
            if section["sh_flags"] & 4 and section["sh_type"] != "SHT_NOBITS"]  # SHF_EXECINSTR

    def word(address):
        for start, data in code:
            if start <= address and address + 4 <= start + len(data):
                return int.from_bytes(data[address - start:address - start + 4], order)
        return None

    return word


def dynamic_symbols(path):
    """The names in an ELF file's dynamic symbol table."""
    table = elf(path).get_section_by_name(".dynsym")
    return {symbol.name for symbol in table.iter_symbols() if symbol.name} if table else set()


def imported_symbols(path):
    """The names an ELF file's dynamic symbol table leaves undefined: what the loader binds."""
    table = elf(path).get_section_by_name(".dynsym")
    return {symbol.name for symbol in table.iter_symbols()
            if symbol.name and symbol["st_shndx"] == "SHN_UNDEF"} if table else set()


def needed_versions(path):
    """{library: {version names}} that an ELF program needs of its shared libraries."""
    needs = {}
    section = elf(path).get_section_by_name(".gnu.version_r")
    if section is not None:
        for needed, auxiliaries in section.iter_versions():
            needs.setdefault(needed.name, set()).update(aux.name for aux in auxiliaries)
    return needs


def segment_types(path):
    """The types of an ELF file's program headers ("PT_INTERP", "PT_TLS", "PT_GNU_RELRO", ...)."""
    return {segment["p_type"] for segment in elf(path).iter_segments()}


def relro_segment(path):
    """(p_vaddr, p_memsz) of an ELF file's PT_GNU_RELRO, or None; with the p_vaddr of the
    segment that maps the file's first byte, which a PIE is loaded at an offset from."""
    segments = list(elf(path).iter_segments())
    first = next(segment["p_vaddr"] for segment in segments
                 if segment["p_type"] == "PT_LOAD" and segment["p_offset"] == 0)
    return next(((segment["p_vaddr"] - first, segment["p_memsz"]) for segment in segments
                 if segment["p_type"] == "PT_GNU_RELRO"), None)


def dynamic_tags(path):
    """{tag: [values]} of an ELF file's dynamic section ("DT_NEEDED", "DT_FLAGS", ...)."""
    tags = {}
    for segment in elf(path).iter_segments():
        if segment["p_type"] == "PT_DYNAMIC":
            for tag in segment.iter_tags():
                tags.setdefault(tag["d_tag"], []).append(tag["d_val"])
    return tags


def loaded_sections(path):
    """{name: (address, bytes)} of what the loader maps, but for the build-id that names the
    companion (a hash over the whole linked file, debug information included)."""
    if is_pe(path):
        image = pe(path)
        return {section.Name.rstrip(b"\0").decode(): (section.VirtualAddress, section.get_data())
                for section in image.sections if section.Name.rstrip(b"\0") != b".buildid"}
    sections = {}
    for section in elf(path).iter_sections():
        if section["sh_flags"] & 2 and section.name != ".note.gnu.build-id":  # SHF_ALLOC
            data = b"" if section["sh_type"] == "SHT_NOBITS" else section.data()
            sections[section.name] = (section["sh_addr"], data)
    return sections


def dwarf_dump(debug):
    """llvm-dwarfdump's account of the debug information entries of an ELF or PE file."""
    return subprocess.run(["llvm-dwarfdump", "--debug-info", debug], check=True,
                          capture_output=True, text=True, timeout=600).stdout


def call_return_addresses(debug):
    """The addresses that the calls in the program's own code return to, from the call sites its
    compiler recorded in the debug information."""
    return {int(address, 16) for address in
            re.findall(r"DW_AT_call_return_pc\s*\((0x[0-9a-fA-F]+)\)", dwarf_dump(debug))}
