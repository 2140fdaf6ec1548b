/* kbdctl: the test side of the stand-in keyboard driver, through its private device \\.\QuarvexoTest.

     kbdctl inject CODE...          queue event codes (0x.. or decimal) and signal each one
     kbdctl keymap                  hex dump of the last key map block (8204 bytes)
     kbdctl params                  hex dump of the last parameter block (52 bytes)
     kbdctl counts                  every counter as name=value
     kbdctl wait NAME VALUE [MS]    wait until counter NAME is at least VALUE (default 10000 ms)
     kbdctl expect NAME=VALUE...    check counters at one moment; prints the ones that differ
     kbdctl present 0|1             refuse or accept opens of \\.\Quarvexo (unplugged keyboard)
     kbdctl devchange               broadcast WM_DEVICECHANGE to the top-level windows
     kbdctl start-driver [MS]       start the quarvexo service once the service manager has started its
                                    automatic services, then wait until the test device opens

   Exit code 0 on success, 1 on a failed call or time-out, 2 on wrong usage. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quarvexo_ioctl.h"

static const char* const countNames[QVX_COUNT_SLOTS] = {"set_event_semaphore",
                                                        "start",
                                                        "read_event",
                                                        "set_parameters",
                                                        "set_key_map",
                                                        "stop",
                                                        "rejected",
                                                        "opens",
                                                        "refused",
                                                        "closes",
                                                        "present",
                                                        "pending",
                                                        "semaphore",
                                                        "injected",
                                                        "signal_fail",
                                                        "read_empty"};

static HANDLE OpenTestDevice(void) {
    HANDLE device = CreateFileW(L"\\\\.\\QuarvexoTest", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE)
        fprintf(stderr, "kbdctl: cannot open the test device (error %lu); is the driver started?\n",
                GetLastError());
    return device;
}

static int Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    HANDLE device = OpenTestDevice();
    DWORD got = 0;
    BOOL ok;
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    ok = DeviceIoControl(device, code, in, inSize, out, outSize, &got, NULL);
    if (!ok)
        fprintf(stderr, "kbdctl: control call %#lx failed (error %lu)\n", code, GetLastError());
    CloseHandle(device);
    if (returned)
        *returned = got;
    return ok != 0;
}

static void HexDump(const unsigned char* bytes, DWORD size) {
    DWORD i;
    for (i = 0; i < size; ++i) {
        if (i % 16 == 0)
            printf("%04lx:", i);
        printf(" %02x", bytes[i]);
        if (i % 16 == 15 || i + 1 == size)
            printf("\n");
    }
}

static int ReadCounts(ULONG* counts) {
    DWORD got = 0;
    return Control(QVX_TEST_GET_COUNTS, NULL, 0, counts, QVX_COUNT_SLOTS * sizeof(ULONG), &got) &&
           got == QVX_COUNT_SLOTS * sizeof(ULONG);
}

static int FindCount(const char* name) {
    int i;
    for (i = 0; i < QVX_COUNT_SLOTS; ++i) {
        if (strcmp(countNames[i], name) == 0)
            return i;
    }
    return -1;
}

static int Inject(int argc, char** argv) {
    ULONG codes[256];
    ULONG accepted = 0;
    DWORD got = 0;
    int n = argc, i;
    if (n < 1 || n > 256)
        return 2;
    for (i = 0; i < n; ++i) {
        char* end = NULL;
        codes[i] = strtoul(argv[i], &end, 0);
        if (!end || *end) {
            fprintf(stderr, "kbdctl: not a code: %s\n", argv[i]);
            return 2;
        }
    }
    if (!Control(QVX_TEST_INJECT, codes, (DWORD)(n * sizeof(ULONG)), &accepted, sizeof(accepted), &got))
        return 1;
    printf("injected %lu of %d\n", accepted, n);
    return accepted == (ULONG)n ? 0 : 1;
}

static int Wait(int argc, char** argv) {
    ULONG counts[QVX_COUNT_SLOTS];
    DWORD timeout = 10000, start;
    ULONG value;
    int slot;
    if (argc < 2)
        return 2;
    slot = FindCount(argv[0]);
    if (slot < 0) {
        fprintf(stderr, "kbdctl: no counter %s\n", argv[0]);
        return 2;
    }
    value = strtoul(argv[1], NULL, 0);
    if (argc > 2)
        timeout = strtoul(argv[2], NULL, 0);
    start = GetTickCount();
    for (;;) {
        if (ReadCounts(counts) && counts[slot] >= value)
            return 0;
        if (GetTickCount() - start > timeout) {
            fprintf(stderr, "kbdctl: %s stayed below %lu\n", argv[0], value);
            return 1;
        }
        Sleep(20);
    }
}

static int Expect(int argc, char** argv) {
    ULONG counts[QVX_COUNT_SLOTS];
    int i, wrong = 0;
    if (argc < 1)
        return 2;
    if (!ReadCounts(counts))
        return 1;
    for (i = 0; i < argc; ++i) {
        char name[64];
        const char* equals = strchr(argv[i], '=');
        int slot;
        if (!equals || equals - argv[i] >= (int)sizeof(name))
            return 2;
        memcpy(name, argv[i], equals - argv[i]);
        name[equals - argv[i]] = 0;
        slot = FindCount(name);
        if (slot < 0) {
            fprintf(stderr, "kbdctl: no counter %s\n", name);
            return 2;
        }
        if (counts[slot] != strtoul(equals + 1, NULL, 0)) {
            printf("%s=%lu (expected %s)\n", name, counts[slot], equals + 1);
            wrong = 1;
        }
    }
    return wrong;
}

/* The service manager has finished starting the automatic services: each one runs, or was tried and
   stopped (an exit code other than "never started"). A start asked for while it is still busy with
   them waits on its start-up lock and may be refused. */
static int AutomaticServicesSettled(SC_HANDLE manager) {
    static BYTE buffer[64 * 1024];
    DWORD needed = 0, count = 0, resume = 0, i;
    ENUM_SERVICE_STATUS_PROCESSW* services = (ENUM_SERVICE_STATUS_PROCESSW*)buffer;
    if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_DRIVER | SERVICE_WIN32,
                               SERVICE_STATE_ALL, buffer, sizeof(buffer), &needed, &count, &resume, NULL))
        return 0;
    for (i = 0; i < count; ++i) {
        const SERVICE_STATUS_PROCESS* status = &services[i].ServiceStatusProcess;
        static BYTE configBuffer[8192];
        QUERY_SERVICE_CONFIGW* config = (QUERY_SERVICE_CONFIGW*)configBuffer;
        SC_HANDLE service;
        BOOL automatic;
        if (status->dwCurrentState == SERVICE_RUNNING)
            continue;
        service = OpenServiceW(manager, services[i].lpServiceName, SERVICE_QUERY_CONFIG);
        if (!service)
            return 0;
        automatic = QueryServiceConfigW(service, config, sizeof(configBuffer), &needed) &&
                    config->dwStartType <= SERVICE_AUTO_START;
        CloseServiceHandle(service);
        if (!automatic)
            continue;
        if (status->dwCurrentState != SERVICE_STOPPED ||
            status->dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED)
            return 0;
    }
    return 1;
}

static int StartDriver(int argc, char** argv) {
    DWORD timeout = argc > 0 ? strtoul(argv[0], NULL, 0) : 20000, start = GetTickCount();
    SC_HANDLE manager = NULL, service;
    HANDLE device;
    while (!manager || !AutomaticServicesSettled(manager)) {
        if (!manager)
            manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (GetTickCount() - start > timeout) {
            fprintf(stderr, "kbdctl: the service manager %s within %lu ms (error %lu)\n",
                    manager ? "did not finish its automatic services" : "did not answer", timeout,
                    GetLastError());
            return 1;
        }
        Sleep(20);
    }
    printf("kbdctl: automatic services settled after %lu ms\n", GetTickCount() - start);
    service = OpenServiceW(manager, L"quarvexo", SERVICE_START);
    if (!service || !StartServiceW(service, 0, NULL)) {
        fprintf(stderr, "kbdctl: cannot %s the quarvexo service (error %lu)\n", service ? "start" : "open",
                GetLastError());
        return 1;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    /* The service runs once the driver's entry returned, which made both devices. */
    for (;;) {
        device = CreateFileW(L"\\\\.\\QuarvexoTest", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
            return 0;
        }
        if (GetTickCount() - start > timeout) {
            fprintf(stderr, "kbdctl: the service started, but the test device did not open (error %lu)\n",
                    GetLastError());
            return 1;
        }
        Sleep(20);
    }
}

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "";
    if (strcmp(command, "inject") == 0)
        return Inject(argc - 2, argv + 2);
    if (strcmp(command, "keymap") == 0) {
        static unsigned char block[QVX_KEY_MAP_BLOCK_SIZE];
        DWORD got = 0;
        if (!Control(QVX_TEST_GET_KEY_MAP, NULL, 0, block, sizeof(block), &got) || got != sizeof(block))
            return 1;
        HexDump(block, got);
        return 0;
    }
    if (strcmp(command, "params") == 0) {
        unsigned char block[QVX_PARAMETER_BLOCK_SIZE];
        DWORD got = 0;
        if (!Control(QVX_TEST_GET_PARAMS, NULL, 0, block, sizeof(block), &got) || got != sizeof(block))
            return 1;
        HexDump(block, got);
        return 0;
    }
    if (strcmp(command, "counts") == 0) {
        ULONG counts[QVX_COUNT_SLOTS];
        int i;
        if (!ReadCounts(counts))
            return 1;
        for (i = 0; i < QVX_COUNT_SLOTS; ++i)
            printf("%s=%lu\n", countNames[i], counts[i]);
        return 0;
    }
    if (strcmp(command, "start-driver") == 0)
        return StartDriver(argc - 2, argv + 2);
    if (strcmp(command, "wait") == 0)
        return Wait(argc - 2, argv + 2);
    if (strcmp(command, "expect") == 0)
        return Expect(argc - 2, argv + 2);
    if (strcmp(command, "present") == 0 && argc == 3) {
        ULONG present = strtoul(argv[2], NULL, 0) != 0;
        return Control(QVX_TEST_SET_PRESENT, &present, sizeof(present), NULL, 0, NULL) ? 0 : 1;
    }
    if (strcmp(command, "devchange") == 0) {
        DWORD_PTR result = 0;
        /* DBT_DEVNODES_CHANGED: the notice Windows sends when a device comes or goes. */
        if (!SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, 0x0007, 0, SMTO_ABORTIFHUNG, 5000,
                                 &result)) {
            fprintf(stderr, "kbdctl: broadcast failed (error %lu)\n", GetLastError());
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: kbdctl inject CODE... | keymap | params | counts | wait NAME VALUE [MS] | "
                    "present 0|1 | devchange | start-driver [MS]\n");
    return 2;
}
