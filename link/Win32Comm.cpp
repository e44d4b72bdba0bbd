#include "link/Win32Comm.h"

#ifdef Q_OS_WIN
#include <windows.h>

unsigned long Win32DeviceGone(TPortHandle handle)
{
    // Counting the waiting bytes is refused once the device is gone.
    DWORD errors = 0;
    COMSTAT status {};
    if (::ClearCommError(handle, &errors, &status))
        return 0;
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

TWin32Write Win32WriteByte(TPortHandle handle, quint8 value, int timeoutMs)
{
    TWin32Write result;
    OVERLAPPED overlapped {};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) {
        result.Error = ::GetLastError();
        return result;
    }
    DWORD written = 0;
    const char byte = static_cast<char>(value);
    if (::WriteFile(handle, &byte, 1, &written, &overlapped)) {
        result.Sent = written == 1;
    } else if (::GetLastError() != ERROR_IO_PENDING) {
        result.Error = ::GetLastError();
    } else if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0
               && ::GetOverlappedResult(handle, &overlapped, &written, FALSE)) {
        result.Sent = written == 1;
    } else {
        // Not done in time (or failed): cancel this write only (the read
        // Qt keeps pending goes on) and wait for the cancel to land.
        const DWORD waitError = ::GetLastError();
        ::CancelIoEx(handle, &overlapped);
        if (::GetOverlappedResult(handle, &overlapped, &written, TRUE)) {
            result.Sent = written == 1; // it finished after all
        } else {
            const DWORD error = ::GetLastError();
            if (error != ERROR_OPERATION_ABORTED)
                result.Error = error != 0 ? error : waitError;
        }
    }
    ::CloseHandle(overlapped.hEvent);
    return result;
}

#endif
