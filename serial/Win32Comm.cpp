#include "serial/Win32Comm.h"

#ifdef Q_OS_WIN
#include <windows.h>

unsigned long Win32HoldOffModemLines(TPortHandle handle)
{
    for (const DWORD function : {CLRRTS, CLRDTR}) {
        if (::EscapeCommFunction(handle, function))
            continue;
        const DWORD error = ::GetLastError();
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

TWin32CommStatus Win32CommStatus(TPortHandle handle)
{
    // Counting the waiting bytes is refused once the device is gone.
    TWin32CommStatus result;
    DWORD errors = 0;
    COMSTAT status {};
    if (!::ClearCommError(handle, &errors, &status)) {
        const DWORD error = ::GetLastError();
        result.Failed = error != 0 ? error : ERROR_GEN_FAILURE;
        return result;
    }
    result.LineError = (errors & (CE_FRAME | CE_RXPARITY)) != 0;
    result.InQueue = status.cbInQue;
    return result;
}

TWin32Write Win32WriteByte(TPortHandle handle, quint8 value, int timeoutMs)
{
    TWin32Write result;
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        result.Error = ::GetLastError();
        return result;
    }
    // Qt has tied the handle to its I/O completion port; an event handle
    // with its lowest bit set keeps this write's completion out of it, so
    // Qt's notifier never sees an operation that is not its own.
    OVERLAPPED overlapped {};
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
    DWORD written = 0;
    const char byte = static_cast<char>(value);
    if (::WriteFile(handle, &byte, 1, &written, &overlapped)) {
        result.Sent = written == 1;
    } else if (::GetLastError() != ERROR_IO_PENDING) {
        result.Error = ::GetLastError();
    } else if (::WaitForSingleObject(event, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0
               && ::GetOverlappedResult(handle, &overlapped, &written, FALSE)) {
        result.Sent = written == 1;
    } else {
        // Not done in time (or failed): cancel this write only (the read
        // Qt keeps pending goes on) and wait for the cancel to land.
        const DWORD waitError = ::GetLastError();
        ::CancelIoEx(handle, &overlapped);
        ::WaitForSingleObject(event, INFINITE);
        if (::GetOverlappedResult(handle, &overlapped, &written, FALSE)) {
            result.Sent = written == 1; // it finished after all
        } else {
            const DWORD error = ::GetLastError();
            if (error != ERROR_OPERATION_ABORTED)
                result.Error = error != 0 ? error : waitError;
        }
    }
    ::CloseHandle(event);
    return result;
}

#endif
