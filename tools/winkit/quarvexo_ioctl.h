/* The private control codes of the stand-in keyboard driver's test device (\\.\QuarvexoTest), shared by
   the driver and the tools that drive it. The keyboard's own device (\\.\Quarvexo) speaks only the
   monitor's six codes. */
#ifndef QUARVEXO_IOCTL_H
#define QUARVEXO_IOCTL_H

#define QVX_CTL(function) ((0x22u << 16) | ((function) << 2))

/* The monitor's side. */
#define QVX_IOCTL_SET_EVENT_SEMAPHORE 0x222400u
#define QVX_IOCTL_STOP 0x222404u
#define QVX_IOCTL_READ_EVENT 0x222408u
#define QVX_IOCTL_SET_PARAMETERS 0x22240Cu
#define QVX_IOCTL_SET_KEY_MAP 0x22242Cu
#define QVX_IOCTL_START 0x222458u

#define QVX_PARAMETER_BLOCK_SIZE 52u
#define QVX_KEY_MAP_BLOCK_SIZE 8204u

/* The test side. */
#define QVX_TEST_INJECT QVX_CTL(0xA00u)      /* in: n 32-bit codes; out: 4 bytes, codes accepted */
#define QVX_TEST_GET_KEY_MAP QVX_CTL(0xA01u) /* out: 8204 bytes, the last key map block */
#define QVX_TEST_GET_PARAMS QVX_CTL(0xA02u)  /* out: 52 bytes, the last parameter block */
#define QVX_TEST_GET_COUNTS QVX_CTL(0xA03u)  /* out: QVX_COUNT_SLOTS 32-bit counters */
#define QVX_TEST_SET_PRESENT QVX_CTL(0xA04u) /* in: 4 bytes, 0 refuses opens of the keyboard device */

/* Counter slots of QVX_TEST_GET_COUNTS. */
enum {
    QVX_COUNT_SET_EVENT_SEMAPHORE,
    QVX_COUNT_START,
    QVX_COUNT_READ_EVENT,
    QVX_COUNT_SET_PARAMETERS,
    QVX_COUNT_SET_KEY_MAP,
    QVX_COUNT_STOP,
    QVX_COUNT_REJECTED,    /* control calls refused: unknown code or wrong buffer size */
    QVX_COUNT_OPENS,       /* successful opens of the keyboard device */
    QVX_COUNT_REFUSED,     /* opens refused while the keyboard is absent */
    QVX_COUNT_CLOSES,      /* closes of keyboard device handles */
    QVX_COUNT_PRESENT,     /* 1 while opens are accepted */
    QVX_COUNT_PENDING,     /* events queued and not yet read */
    QVX_COUNT_SEMAPHORE,   /* 1 while a semaphore of a monitor is held */
    QVX_COUNT_INJECTED,    /* events accepted from the test device */
    QVX_COUNT_SIGNAL_FAIL, /* events refused because the semaphore could not be released */
    QVX_COUNT_READ_EMPTY,  /* read calls that found no event */
    QVX_COUNT_SLOTS
};

#endif
