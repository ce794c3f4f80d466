// Receives and sends UDP datagrams on a bound libuv handle. onAlloc reads each datagram into one
// thread_local 64 KiB buffer, and OnUvRecv passes it to the subclass, which may use it only during
// that call. Send tries uv_udp_try_send first. Only when that returns an error does it queue a
// SendRecord holding a copy of the bytes and the callback, which onSend frees after reporting.
// Closing clears the handle's back-pointer so that later allocation, receive and send callbacks
// skip the object, stops receiving and frees the handle in the close callback.
#define QV_CLASS "UdpSocketHandle"

#include "worker/handles/UdpSocketHandle.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <memory>

#include "worker/Logger.hpp"
#include "worker/handles/SocketBufferSize.hpp"
#include "worker/utils/CallbackGuard.hpp"
#include "worker/utils/IP.hpp"

namespace
{
	// Shared by every socket of the thread; a datagram occupies it only during its
	// UserOnUdpDatagramReceived call.
	thread_local uint8_t ReadBuffer[UdpSocketHandle::ReadBufferSize];

	// A queued datagram: the request, a copy of the bytes and the callback.
	struct SendRecord
	{
		explicit SendRecord(const uint8_t* data, size_t len, UdpSocketHandle::OnSendCallback* callback)
				: store(new uint8_t[len]), cb(callback)
		{
			std::memcpy(this->store.get(), data, len);
			// onSend recovers the record from req.data and frees it, with the copy and the
			// callback, through a unique_ptr.
			this->req.data = this;
		}

		uv_udp_send_t req {};
		std::unique_ptr<uint8_t[]> store;
		std::unique_ptr<UdpSocketHandle::OnSendCallback> cb;
	};

	// Reports outcomes known at once and deletes the callback, keeping to its contract of being
	// called at most once.
	void report(UdpSocketHandle::OnSendCallback* cb, bool sent)
	{
		if (cb)
		{
			(*cb)(sent);
			delete cb;
		}
	}

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		if (!handle->data)
		{
			*buf = uv_buf_init(nullptr, 0u);

			return;
		}

		*buf = uv_buf_init(reinterpret_cast<char*>(ReadBuffer), UdpSocketHandle::ReadBufferSize);
	}

	void onRecv(
		uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr,
		unsigned int flags)
	{
		auto* socket = static_cast<UdpSocketHandle*>(handle->data);

		if (socket)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onRecv", &Settings::LogTags::rtp,
				[&] { socket->OnUvRecv(nread, buf, addr, flags); });
		}
	}

	void onSend(uv_udp_send_t* req, int status)
	{
		// The unique_ptr frees the request, the copied bytes and the callback on every path out of
		// this function.
		const std::unique_ptr<SendRecord> record(static_cast<SendRecord*>(req->data));

		// A socket closed meanwhile tells nobody; the record is freed all the same.
		if (req->handle->data && record->cb)
		{
			Utils::CallbackGuard::Run(QV_CLASS "::onSend", nullptr, [&] { (*record->cb)(status == 0); });
		}
	}

	void onCloseUdp(uv_handle_t* handle)
	{
		delete reinterpret_cast<uv_udp_t*>(handle);
	}
} // namespace

UdpSocketHandle::UdpSocketHandle(uv_udp_t* handle) : uvHandle(handle)
{
	this->uvHandle->data = this;

	const int err = uv_udp_recv_start(this->uvHandle, onAlloc, onRecv);

	if (err != 0)
	{
		// Closing before throwing hands the handle to libuv to free, so the caller must not free
		// it again.
		this->InternalClose();

		ThrowError("uv_udp_recv_start() failed: %s", uv_strerror(err));
	}

	if (!this->SetLocalAddress())
	{
		this->InternalClose();

		ThrowError("error setting local IP and port");
	}
}

UdpSocketHandle::~UdpSocketHandle()
{
	try
	{
		// A thrown exception is logged rather than let out of the destructor.
		this->InternalClose();
	}
	catch (const std::exception& error)
	{
		LogError("error closing UDP socket: %s", error.what());
	}
}

void UdpSocketHandle::Dump(int indentation) const
{
	LogDump(indentation, "<UdpSocketHandle>");
	LogDump(indentation, "  local IP: %s", this->localIp.c_str());
	LogDump(indentation, "  local port: %hu", this->localPort);
	LogDump(indentation, "  closed: %s", this->closed ? "yes" : "no");
	LogDump(indentation, "</UdpSocketHandle>");
}

void UdpSocketHandle::Send(
	const uint8_t* data, size_t len, const struct sockaddr* addr, OnSendCallback* cb)
{
	if (this->closed || len == 0u)
	{
		// A closed socket or an empty datagram still gets its callback, with false.
		report(cb, false);

		return;
	}

	uv_buf_t buffer = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), len);
	const int sent = uv_udp_try_send(this->uvHandle, &buffer, 1, addr);

	// Fully sent at once: the bytes are counted and reported true without any allocation.
	if (sent == static_cast<int>(len))
	{
		this->sentBytes += len;
		report(cb, true);

		return;
	}

	// A short send counts the bytes that went out but reports false, and the rest is not retried.
	if (sent >= 0)
	{
		this->sentBytes += static_cast<size_t>(sent);
		report(cb, false);

		return;
	}

	// The socket cannot take it now: queue a copy. Queued sends also keep later
	// datagrams in order, as libuv refuses a direct send while any is pending.
	auto* record = new SendRecord(data, len, cb);

	buffer = uv_buf_init(reinterpret_cast<char*>(record->store.get()), len);

	const int err = uv_udp_send(&record->req, this->uvHandle, &buffer, 1, addr, onSend);

	if (err != 0)
	{
		// The callback is released from the record before the delete, so report() calls and
		// deletes it exactly once.
		report(record->cb.release(), false);
		delete record;

		return;
	}

	// Counted when queued, before onSend learns the outcome.
	this->sentBytes += len;
}

uint32_t UdpSocketHandle::GetSendBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_send_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_send_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void UdpSocketHandle::SetSendBufferSize(uint32_t size)
{
	if (!SocketBufferSize::IsValid(size))
	{
		ThrowTypeError("invalid size: %d", static_cast<int>(size));
	}

	if (const int err = SocketBufferSize::Set(uv_send_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_send_buffer_size() failed: %s", uv_strerror(err));
	}
}

uint32_t UdpSocketHandle::GetRecvBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_recv_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_recv_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void UdpSocketHandle::SetRecvBufferSize(uint32_t size)
{
	if (!SocketBufferSize::IsValid(size))
	{
		ThrowTypeError("invalid size: %d", static_cast<int>(size));
	}

	if (const int err = SocketBufferSize::Set(uv_recv_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_recv_buffer_size() failed: %s", uv_strerror(err));
	}
}

void UdpSocketHandle::OnUvRecv(
	ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags)
{
	// Nothing to read, or an empty datagram.
	if (nread == 0)
	{
		return;
	}

	// The bytes of a truncated datagram are dropped, not passed on.
	if ((flags & UV_UDP_PARTIAL) != 0u)
	{
		LogError("received datagram was truncated due to insufficient buffer, ignoring it");

		return;
	}

	// Errors of unconnected UDP sockets concern earlier datagrams only.
	if (nread < 0)
	{
		return;
	}

	this->recvBytes += static_cast<size_t>(nread);

	// ReadBufferSize is passed as the room available, so a 1200-byte datagram leaves 64336 bytes
	// after it for growing in place.
	this->UserOnUdpDatagramReceived(
		reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(nread), ReadBufferSize, addr);
}

void UdpSocketHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;
	// Cleared first, so that onAlloc hands out no buffer and onRecv and onSend skip the object
	// while the close is pending.
	this->uvHandle->data = nullptr;

	const int err = uv_udp_recv_stop(this->uvHandle);

	if (err != 0)
	{
		Abort("uv_udp_recv_stop() failed: %s", uv_strerror(err));
	}

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onCloseUdp);
}

bool UdpSocketHandle::SetLocalAddress()
{
	int len = sizeof(this->localAddress);
	auto* addr = reinterpret_cast<struct sockaddr*>(&this->localAddress);
	const int err = uv_udp_getsockname(this->uvHandle, addr, &len);

	if (err != 0)
	{
		LogError("uv_udp_getsockname() failed: %s", uv_strerror(err));

		return false;
	}

	int family;

	// Only the IP string and the port are kept; the family is discarded.
	Utils::IP::GetAddressInfo(addr, family, this->localIp, this->localPort);

	return true;
}
