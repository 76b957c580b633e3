"""corvasil.exe as Windows reads it: what it imports, its version, its manifest, its header."""

import os
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

EXE = os.environ["CORVASIL_PROGRAM"]
NM = os.environ["CORVASIL_NM"]
VERSION = os.environ["CORVASIL_VERSION"]

# Functions that Windows XP SP3's KERNEL32.dll exports, for the names this exe imports or has
# imported. Before a new name is added here, check that XP SP3 has it: an exe importing a
# missing one does not start there at all.
XP_KERNEL32 = {
    "AddVectoredExceptionHandler", "CloseHandle", "CreateEventA", "CreateSemaphoreA",
    "CreateSemaphoreW", "DeleteCriticalSection", "DuplicateHandle", "EnterCriticalSection",
    "ExitProcess", "FreeLibrary", "GetCurrentProcess", "GetCurrentProcessId",
    "GetCurrentThread", "GetCurrentThreadId", "GetFileType", "GetHandleInformation",
    "GetLastError", "GetLocalTime", "GetLocaleInfoA", "GetModuleHandleA", "GetModuleHandleW",
    "GetProcAddress", "GetProcessHeap", "GetStdHandle", "GetSystemTimeAsFileTime",
    "GetTickCount", "HeapAlloc", "HeapFree", "HeapReAlloc", "InitializeCriticalSection",
    "IsDBCSLeadByteEx", "IsDebuggerPresent", "LeaveCriticalSection", "LoadLibraryA",
    "LoadLibraryW", "MultiByteToWideChar", "QueryPerformanceCounter", "RaiseException",
    "ReadFile", "ReleaseSemaphore", "RemoveVectoredExceptionHandler", "ResetEvent", "SetEvent",
    "SetLastError", "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess", "TlsAlloc",
    "TlsFree", "TlsGetValue", "TlsSetValue", "TryEnterCriticalSection", "VirtualProtect",
    "VirtualQuery", "WaitForSingleObject", "WideCharToMultiByte", "WriteFile",
}
# What reads the command line, the environment or the start-up record: the exe reads none.
READS_ITS_START = ("GetCommandLine", "GetEnvironmentStrings", "GetEnvironmentVariable",
                   "GetStartupInfo")

# The encodings of a write to fs:[0], the head of the thread's SEH chain: mov from a register
# (89 /r with a 32-bit displacement of 0), mov from eax (A3), mov of an immediate (C7 /0) and
# pop (8F /0), each behind the fs prefix (64). An image marked NO_SEH must have none.
SEH_FRAME_WRITES = [bytes([0x64, 0x89, 0x05 | register << 3]) + bytes(4) for register in range(8)]
SEH_FRAME_WRITES += [bytes([0x64, 0xA3]) + bytes(4), bytes([0x64, 0xC7, 0x05]) + bytes(4),
                     bytes([0x64, 0x8F, 0x05]) + bytes(4)]

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V2 = "{urn:schemas-microsoft-com:asm.v2}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def imports(pe):
    """{dll: [names]} from the exe's import directory, read by the parser, not from a report
    whose columns change between binutils releases."""
    return {entry.dll.decode(): [function.name.decode() if function.name
                                 else f"ordinal {function.ordinal}" for function in entry.imports]
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


class Exe(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_imports_kernel32_alone_only_what_windows_xp_exports_and_nothing_of_its_start(self):
        table = imports(self.pe)
        self.assertEqual(sorted(table), ["KERNEL32.dll"], "imported DLLs")
        names = table["KERNEL32.dll"]
        self.assertEqual(sorted(set(names) - XP_KERNEL32), [], "not in XP's KERNEL32.dll")
        self.assertEqual([name for name in names if name.startswith(READS_ITS_START)], [])

    def test_registers_no_seh_frame_and_says_so(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"])
        for section in self.pe.sections:
            if section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
                code = section.get_data()
                self.assertEqual([write.hex() for write in SEH_FRAME_WRITES if write in code], [],
                                 "code that writes fs:[0] makes an SEH frame NO_SEH disables")

    def test_terminate_handler_and_exception_record_are_the_runtimes_own(self):
        # libstdc++'s default handler writes to standard error and brings its name demangler;
        # its record of the failures in flight is thread-local.
        with open(EXE, "rb") as file:
            self.assertFalse(b"terminate called" in file.read(), "libstdc++'s handler is linked in")
        symbols = subprocess.run([NM, "--defined-only", EXE], check=True, capture_output=True,
                                 text=True, timeout=600).stdout
        self.assertNotIn("__cxa_demangle", symbols, "the C++ runtime's demangler is linked in")
        self.assertIn("__verbose_terminate_handler", symbols)
        self.assertNotIn("get_globalEvE6global", symbols, "libstdc++'s record is linked in")
        self.assertIn("__cxa_get_globals", symbols)

    def test_version_resource_names_the_program_and_its_version(self):
        strings = {}
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({key.decode(): value.decode() for key, value in
                                table.entries.items()})
        self.assertEqual({key: strings.get(key) for key in (
            "FileVersion", "ProductVersion", "ProductName", "InternalName", "OriginalFilename",
            "LegalCopyright")}, {
            "FileVersion": VERSION, "ProductVersion": VERSION, "ProductName": "Corvasil",
            "InternalName": "corvasil", "OriginalFilename": "corvasil.exe",
            "LegalCopyright": "Copyright 2026 The Corvasil developers"})
        self.assertTrue(strings.get("FileDescription"))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(part) for part in VERSION.split(".")]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS),
                         (numbers[0] << 16 | numbers[1], numbers[2] << 16))

    def test_manifest_runs_as_invoker_on_every_windows_from_vista(self):
        manifests = [entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries
                     if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]]
        self.assertEqual(len(manifests), 1)
        ids = [entry.id for entry in manifests[0].directory.entries]
        self.assertEqual(ids, [1], "the loader reads manifest 1 of an exe")
        data_entry = manifests[0].directory.entries[0].directory.entries[0].data.struct
        data = self.pe.get_data(data_entry.OffsetToData, data_entry.Size)
        root = ElementTree.fromstring(data)
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        levels = root.findall(f"{ASM_V2}trustInfo/{ASM_V2}security/{ASM_V2}requestedPrivileges/"
                              f"{ASM_V2}requestedExecutionLevel")
        self.assertEqual([level.get("level") for level in levels], ["asInvoker"])
        supported = {element.get("Id") for element in
                     root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                  f"{COMPATIBILITY}supportedOS")}
        self.assertEqual(supported, SUPPORTED_OS)

    def test_header_is_a_relocatable_no_execute_terminal_server_aware_console_program(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(optional.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        for flag in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                     "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"):
            self.assertTrue(optional.DllCharacteristics & pefile.DLL_CHARACTERISTICS[flag], flag)
        self.assertIn(b".reloc", [section.Name.rstrip(b"\0") for section in self.pe.sections])
        # Windows XP runs images for subsystem versions up to its own, 5.1.
        self.assertLessEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion),
                             (5, 1))


if __name__ == "__main__":
    unittest.main()
