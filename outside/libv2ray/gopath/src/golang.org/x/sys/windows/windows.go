// Package windows is the small part of golang.org/x/sys/windows that the
// V2Ray engine's QUIC transport needs, written over Go's own syscall package.
// Debian's Go packages leave golang.org/x/sys/windows out; this build of the
// latency library uses this shim in its place.
package windows

import (
	"syscall"
	"unsafe"
)

type Handle = syscall.Handle

const (
	IPPROTO_IP   = syscall.IPPROTO_IP
	IPPROTO_IPV6 = syscall.IPPROTO_IPV6
	SOL_SOCKET   = syscall.SOL_SOCKET
	SO_RCVBUF    = syscall.SO_RCVBUF
)

// WSAEMSGSIZE: a datagram was larger than the buffer or the path allowed.
const WSAEMSGSIZE syscall.Errno = 10040

func SetsockoptInt(fd Handle, level, opt int, value int) error {
	v := int32(value)
	return syscall.Setsockopt(fd, int32(level), int32(opt), (*byte)(unsafe.Pointer(&v)), int32(unsafe.Sizeof(v)))
}

func GetsockoptInt(fd Handle, level, opt int) (int, error) {
	var v int32
	size := int32(unsafe.Sizeof(v))
	err := syscall.Getsockopt(fd, int32(level), int32(opt), (*byte)(unsafe.Pointer(&v)), &size)
	return int(v), err
}
