/* Stand-in kernel driver of the keyboard, for tests under wine.

   It creates the keyboard's device \\.\Quarvexo, which speaks the monitor's six control codes, and a
   private device \\.\QuarvexoTest through which a test injects event codes and reads back what the
   monitor sent. Events are queued here and the monitor's semaphore is released once per event, so the
   monitor's reader thread finds exactly one event per wake-up.

   Wine cannot reference a user-mode semaphore handle from kernel mode, and KeReleaseSemaphore on a
   referenced duplicate does not wake the program. What works is duplicating the handle from the
   requesting process into ours during the control call and calling NtReleaseSemaphore on the
   duplicate. ntoskrnl does not export that call, so it is found in ntdll's export table at load time.
   The driver imports nothing but ntoskrnl: a driver importing ntdll is loaded as a DLL. */
#include <ntifs.h>
#include <ntimage.h>

#include "quarvexo_ioctl.h"

NTSYSAPI PVOID NTAPI RtlPcToFileHeader(PVOID pcValue, PVOID* baseOfImage);

typedef NTSTATUS(NTAPI* NtReleaseSemaphoreFn)(HANDLE semaphore, ULONG count, PULONG previous);

#define EVENT_QUEUE_SIZE 4096u

typedef struct {
    KSPIN_LOCK lock;
    ULONG queue[EVENT_QUEUE_SIZE];
    ULONG head;
    ULONG count;
    HANDLE semaphore; /* duplicate in our own process, or NULL */
    ULONG counts[QVX_COUNT_SLOTS];
    UCHAR keyMap[QVX_KEY_MAP_BLOCK_SIZE];
    UCHAR parameters[QVX_PARAMETER_BLOCK_SIZE];
} DriverState;

static DriverState state;
static PDEVICE_OBJECT keyboardDevice;
static PDEVICE_OBJECT testDevice;
static NtReleaseSemaphoreFn releaseSemaphore;

static void CopyBytes(void* to, const void* from, ULONG size) {
    volatile UCHAR* d = (volatile UCHAR*)to;
    const UCHAR* s = (const UCHAR*)from;
    ULONG i;
    for (i = 0; i < size; ++i)
        d[i] = s[i];
}

static int SameName(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static int SameNameNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

static const IMAGE_NT_HEADERS64* NtHeaders(const UCHAR* image) {
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image;
    const IMAGE_NT_HEADERS64* nt;
    if (!image || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return NULL;
    nt = (const IMAGE_NT_HEADERS64*)(image + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : NULL;
}

static PVOID FindExport(const UCHAR* image, const char* name) {
    const IMAGE_NT_HEADERS64* nt = NtHeaders(image);
    const IMAGE_DATA_DIRECTORY* dir;
    const IMAGE_EXPORT_DIRECTORY* exports;
    const ULONG* names;
    const USHORT* ordinals;
    const ULONG* functions;
    ULONG i;
    if (!nt)
        return NULL;
    dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir->VirtualAddress)
        return NULL;
    exports = (const IMAGE_EXPORT_DIRECTORY*)(image + dir->VirtualAddress);
    names = (const ULONG*)(image + exports->AddressOfNames);
    ordinals = (const USHORT*)(image + exports->AddressOfNameOrdinals);
    functions = (const ULONG*)(image + exports->AddressOfFunctions);
    for (i = 0; i < exports->NumberOfNames; ++i) {
        if (SameName((const char*)(image + names[i]), name)) {
            ULONG rva = functions[ordinals[i]];
            /* An address inside the export directory is a forwarder text, not code. */
            if (rva >= dir->VirtualAddress && rva < dir->VirtualAddress + dir->Size)
                return NULL;
            return (PVOID)(image + rva);
        }
    }
    return NULL;
}

/* Finds the image of ntdll through the import table of ntoskrnl (whose code RtlInitUnicodeString is):
   the resolved address of any function ntoskrnl imports from ntdll lies inside ntdll. */
static const UCHAR* FindNtdll(void) {
    PVOID kernelBase = NULL, ntdllBase = NULL;
    const UCHAR* image;
    const IMAGE_NT_HEADERS64* nt;
    const IMAGE_DATA_DIRECTORY* dir;
    const IMAGE_IMPORT_DESCRIPTOR* import;

    if (!RtlPcToFileHeader((PVOID)RtlInitUnicodeString, &kernelBase) || !kernelBase)
        return NULL;
    image = (const UCHAR*)kernelBase;
    nt = NtHeaders(image);
    if (!nt)
        return NULL;
    dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir->VirtualAddress)
        return NULL;
    for (import = (const IMAGE_IMPORT_DESCRIPTOR*)(image + dir->VirtualAddress); import->Name; ++import) {
        const ULONG_PTR* thunk = (const ULONG_PTR*)(image + import->FirstThunk);
        if (!SameNameNoCase((const char*)(image + import->Name), "ntdll.dll") || !thunk[0])
            continue;
        if (RtlPcToFileHeader((PVOID)thunk[0], &ntdllBase) && ntdllBase)
            return (const UCHAR*)ntdllBase;
    }
    return NULL;
}

static void Count(ULONG slot) {
    KIRQL irql;
    KeAcquireSpinLock(&state.lock, &irql);
    ++state.counts[slot];
    KeReleaseSpinLock(&state.lock, irql);
}

static ULONG Counted(ULONG slot) {
    KIRQL irql;
    ULONG value;
    KeAcquireSpinLock(&state.lock, &irql);
    value = state.counts[slot];
    KeReleaseSpinLock(&state.lock, irql);
    return value;
}

static void DropSemaphore(void) {
    HANDLE old;
    KIRQL irql;
    KeAcquireSpinLock(&state.lock, &irql);
    old = state.semaphore;
    state.semaphore = NULL;
    state.head = 0;
    state.count = 0;
    KeReleaseSpinLock(&state.lock, irql);
    if (old)
        ZwClose(old);
}

/* The monitor hands over its semaphore by value (4 bytes, a handle of its own process, sign-extended). */
static NTSTATUS TakeSemaphore(PIRP irp, ULONG value) {
    PEPROCESS requestor = IoGetRequestorProcess(irp);
    OBJECT_ATTRIBUTES attributes;
    CLIENT_ID client;
    HANDLE process = NULL;
    HANDLE duplicate = NULL;
    NTSTATUS status;

    if (!requestor || !releaseSemaphore) {
        DbgPrint("quarvexo: no requestor (%p) or no release call (%p)\n", requestor, releaseSemaphore);
        return STATUS_UNSUCCESSFUL;
    }
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    client.UniqueProcess = PsGetProcessId(requestor);
    client.UniqueThread = NULL;
    status = ZwOpenProcess(&process, PROCESS_DUP_HANDLE, &attributes, &client);
    if (!NT_SUCCESS(status)) {
        DbgPrint("quarvexo: cannot open the monitor's process: %#lx\n", status);
        return status;
    }
    status = ZwDuplicateObject(process, (HANDLE)(LONG_PTR)(LONG)value, NtCurrentProcess(), &duplicate, 0, 0,
                               DUPLICATE_SAME_ACCESS);
    ZwClose(process);
    if (!NT_SUCCESS(status)) {
        DbgPrint("quarvexo: cannot duplicate the semaphore %#lx: %#lx\n", value, status);
        return status;
    }
    /* A new hand-over starts a new session: events queued for the previous semaphore are dropped. */
    DropSemaphore();
    {
        KIRQL irql;
        KeAcquireSpinLock(&state.lock, &irql);
        state.semaphore = duplicate;
        KeReleaseSpinLock(&state.lock, irql);
    }
    return STATUS_SUCCESS;
}

/* Queues one event and signals it. An event that cannot be signalled (no semaphore, or the semaphore at
   its maximum) is refused rather than queued, so the queue never holds more events than wake-ups. */
static int InjectOne(ULONG code) {
    KIRQL irql;
    HANDLE semaphore;
    NTSTATUS status;

    KeAcquireSpinLock(&state.lock, &irql);
    semaphore = state.semaphore;
    if (!semaphore || state.count >= EVENT_QUEUE_SIZE) {
        ++state.counts[QVX_COUNT_SIGNAL_FAIL];
        KeReleaseSpinLock(&state.lock, irql);
        return 0;
    }
    state.queue[(state.head + state.count) % EVENT_QUEUE_SIZE] = code;
    ++state.count;
    KeReleaseSpinLock(&state.lock, irql);

    status = releaseSemaphore(semaphore, 1, NULL);
    KeAcquireSpinLock(&state.lock, &irql);
    if (!NT_SUCCESS(status)) {
        /* Take back the event just queued: it is the newest one, and without a wake-up nobody reads it. */
        if (state.count > 0)
            --state.count;
        ++state.counts[QVX_COUNT_SIGNAL_FAIL];
        KeReleaseSpinLock(&state.lock, irql);
        return 0;
    }
    ++state.counts[QVX_COUNT_INJECTED];
    KeReleaseSpinLock(&state.lock, irql);
    return 1;
}

static int PopEvent(ULONG* code) {
    KIRQL irql;
    int found = 0;
    KeAcquireSpinLock(&state.lock, &irql);
    if (state.count > 0) {
        *code = state.queue[state.head];
        state.head = (state.head + 1) % EVENT_QUEUE_SIZE;
        --state.count;
        found = 1;
    }
    KeReleaseSpinLock(&state.lock, irql);
    return found;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS KeyboardControl(PIRP irp, PIO_STACK_LOCATION stack) {
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR* buffer = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
    NTSTATUS status;

    switch (code) {
    case QVX_IOCTL_SET_EVENT_SEMAPHORE:
        if (inSize != 4 || !buffer)
            break;
        /* Wine 8 hands the program a handle even when the create above was refused, so an absent keyboard
           also refuses the semaphore: the monitor then counts its open as failed and closes the handle. */
        if (!Counted(QVX_COUNT_PRESENT))
            return Complete(irp, STATUS_NO_SUCH_DEVICE, 0);
        status = TakeSemaphore(irp, *(ULONG*)buffer);
        if (!NT_SUCCESS(status)) {
            Count(QVX_COUNT_REJECTED);
            return Complete(irp, status, 0);
        }
        Count(QVX_COUNT_SET_EVENT_SEMAPHORE);
        return Complete(irp, STATUS_SUCCESS, 0);
    case QVX_IOCTL_START:
        Count(QVX_COUNT_START);
        return Complete(irp, STATUS_SUCCESS, 0);
    case QVX_IOCTL_STOP:
        /* A stopped monitor reads nothing more: later events are refused instead of queued. */
        DropSemaphore();
        Count(QVX_COUNT_STOP);
        return Complete(irp, STATUS_SUCCESS, 0);
    case QVX_IOCTL_READ_EVENT: {
        ULONG event;
        if (inSize != 4 || outSize != 4 || !buffer)
            break;
        Count(QVX_COUNT_READ_EVENT);
        if (!PopEvent(&event)) {
            Count(QVX_COUNT_READ_EMPTY);
            return Complete(irp, STATUS_NO_MORE_ENTRIES, 0);
        }
        *(ULONG*)buffer = event;
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case QVX_IOCTL_SET_PARAMETERS:
        if (inSize != QVX_PARAMETER_BLOCK_SIZE || !buffer)
            break;
        CopyBytes(state.parameters, buffer, QVX_PARAMETER_BLOCK_SIZE);
        Count(QVX_COUNT_SET_PARAMETERS);
        return Complete(irp, STATUS_SUCCESS, 0);
    case QVX_IOCTL_SET_KEY_MAP:
        if (inSize != QVX_KEY_MAP_BLOCK_SIZE || !buffer)
            break;
        CopyBytes(state.keyMap, buffer, QVX_KEY_MAP_BLOCK_SIZE);
        Count(QVX_COUNT_SET_KEY_MAP);
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        break;
    }
    Count(QVX_COUNT_REJECTED);
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
}

static NTSTATUS TestControl(PIRP irp, PIO_STACK_LOCATION stack) {
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR* buffer = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
    KIRQL irql;

    switch (code) {
    case QVX_TEST_INJECT: {
        ULONG n = inSize / 4, i, accepted = 0;
        ULONG codes[256];
        if (n == 0 || n > 256 || inSize % 4 != 0 || outSize < 4 || !buffer)
            break;
        CopyBytes(codes, buffer, n * 4);
        for (i = 0; i < n; ++i) {
            if (!InjectOne(codes[i]))
                break;
            ++accepted;
        }
        *(ULONG*)buffer = accepted;
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case QVX_TEST_GET_KEY_MAP:
        if (outSize < QVX_KEY_MAP_BLOCK_SIZE || !buffer)
            break;
        KeAcquireSpinLock(&state.lock, &irql);
        CopyBytes(buffer, state.keyMap, QVX_KEY_MAP_BLOCK_SIZE);
        KeReleaseSpinLock(&state.lock, irql);
        return Complete(irp, STATUS_SUCCESS, QVX_KEY_MAP_BLOCK_SIZE);
    case QVX_TEST_GET_PARAMS:
        if (outSize < QVX_PARAMETER_BLOCK_SIZE || !buffer)
            break;
        KeAcquireSpinLock(&state.lock, &irql);
        CopyBytes(buffer, state.parameters, QVX_PARAMETER_BLOCK_SIZE);
        KeReleaseSpinLock(&state.lock, irql);
        return Complete(irp, STATUS_SUCCESS, QVX_PARAMETER_BLOCK_SIZE);
    case QVX_TEST_GET_COUNTS:
        if (outSize < sizeof(state.counts) || !buffer)
            break;
        KeAcquireSpinLock(&state.lock, &irql);
        state.counts[QVX_COUNT_PENDING] = state.count;
        state.counts[QVX_COUNT_SEMAPHORE] = state.semaphore != NULL;
        CopyBytes(buffer, state.counts, sizeof(state.counts));
        KeReleaseSpinLock(&state.lock, irql);
        return Complete(irp, STATUS_SUCCESS, sizeof(state.counts));
    case QVX_TEST_SET_PRESENT:
        if (inSize != 4 || !buffer)
            break;
        KeAcquireSpinLock(&state.lock, &irql);
        state.counts[QVX_COUNT_PRESENT] = *(ULONG*)buffer != 0;
        KeReleaseSpinLock(&state.lock, irql);
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        break;
    }
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
}

static NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    if (device == keyboardDevice) {
        ULONG present;
        KIRQL irql;
        KeAcquireSpinLock(&state.lock, &irql);
        present = state.counts[QVX_COUNT_PRESENT];
        ++state.counts[present ? QVX_COUNT_OPENS : QVX_COUNT_REFUSED];
        KeReleaseSpinLock(&state.lock, irql);
        if (!present)
            return Complete(irp, STATUS_NO_SUCH_DEVICE, 0);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    if (device == keyboardDevice)
        Count(QVX_COUNT_CLOSES);
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (device == keyboardDevice)
        return KeyboardControl(irp, stack);
    return TestControl(irp, stack);
}

static NTSTATUS MakeDevice(PDRIVER_OBJECT driver, const WCHAR* deviceName, const WCHAR* linkName,
                           PDEVICE_OBJECT* device) {
    UNICODE_STRING name, link;
    NTSTATUS status;
    RtlInitUnicodeString(&name, deviceName);
    RtlInitUnicodeString(&link, linkName);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(*device);
        *device = NULL;
    }
    return status;
}

static void RemoveDevice(const WCHAR* linkName, PDEVICE_OBJECT* device) {
    UNICODE_STRING link;
    if (!*device)
        return;
    RtlInitUnicodeString(&link, linkName);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(*device);
    *device = NULL;
}

static VOID DriverUnload(PDRIVER_OBJECT driver) {
    (void)driver;
    RemoveDevice(L"\\DosDevices\\QuarvexoTest", &testDevice);
    RemoveDevice(L"\\DosDevices\\Quarvexo", &keyboardDevice);
    DropSemaphore();
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    NTSTATUS status;
    (void)registryPath;

    KeInitializeSpinLock(&state.lock);
    state.counts[QVX_COUNT_PRESENT] = 1;
    releaseSemaphore = (NtReleaseSemaphoreFn)FindExport(FindNtdll(), "NtReleaseSemaphore");
    if (!releaseSemaphore)
        DbgPrint("quarvexo: NtReleaseSemaphore not found\n");

    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;

    status = MakeDevice(driver, L"\\Device\\Quarvexo", L"\\DosDevices\\Quarvexo", &keyboardDevice);
    if (!NT_SUCCESS(status))
        return status;
    status = MakeDevice(driver, L"\\Device\\QuarvexoTest", L"\\DosDevices\\QuarvexoTest", &testDevice);
    if (!NT_SUCCESS(status)) {
        RemoveDevice(L"\\DosDevices\\Quarvexo", &keyboardDevice);
        return status;
    }
    return STATUS_SUCCESS;
}
