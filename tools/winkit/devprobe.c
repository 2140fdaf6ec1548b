/* devprobe: a minimal client of \\.\Quarvexo that does what the monitor's driver channel does (open,
   hand over a semaphore, start, one read per wake-up), so the stand-in driver can be checked on its own.

     devprobe COUNT [MS]   print the first COUNT events as "event 0x...", then stop and close

   Exit code 0 when COUNT events arrived within MS (default 10000), 1 otherwise. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "quarvexo_ioctl.h"

int main(int argc, char** argv) {
    unsigned long wanted = argc > 1 ? strtoul(argv[1], NULL, 0) : 1, got = 0;
    DWORD timeout = argc > 2 ? strtoul(argv[2], NULL, 0) : 10000;
    HANDLE semaphore = CreateSemaphoreW(NULL, 0, 100, NULL);
    HANDLE device = CreateFileW(L"\\\\.\\Quarvexo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL);
    DWORD value, returned = 0;
    unsigned char zeros[QVX_PARAMETER_BLOCK_SIZE] = {0};
    if (device == INVALID_HANDLE_VALUE) {
        printf("open failed %lu\n", GetLastError());
        return 1;
    }
    value = (DWORD)(ULONG_PTR)semaphore;
    if (!DeviceIoControl(device, QVX_IOCTL_SET_EVENT_SEMAPHORE, &value, 4, NULL, 0, &returned, NULL)) {
        printf("semaphore refused %lu\n", GetLastError());
        return 1;
    }
    DeviceIoControl(device, QVX_IOCTL_START, NULL, 0, NULL, 0, &returned, NULL);
    printf("ready\n");
    fflush(stdout);
    while (got < wanted) {
        DWORD code = 0;
        if (WaitForSingleObject(semaphore, timeout) != WAIT_OBJECT_0)
            break;
        if (DeviceIoControl(device, QVX_IOCTL_READ_EVENT, &code, 4, &code, 4, &returned, NULL)) {
            printf("event %#lx\n", code);
            ++got;
        } else {
            printf("read failed %lu\n", GetLastError());
        }
    }
    fflush(stdout);
    DeviceIoControl(device, QVX_IOCTL_SET_PARAMETERS, zeros, sizeof(zeros), NULL, 0, &returned, NULL);
    DeviceIoControl(device, QVX_IOCTL_STOP, NULL, 0, NULL, 0, &returned, NULL);
    CloseHandle(device);
    return got == wanted ? 0 : 1;
}
