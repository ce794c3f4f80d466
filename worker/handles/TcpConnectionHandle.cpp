#define QV_CLASS "TcpConnectionHandle"

#include "worker/handles/TcpConnectionHandle.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <memory>

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"
#include "worker/utils/IP.hpp"

namespace
{
	// A queued write: the request, a copy of the bytes the kernel did not take
	// and the callback.
	struct WriteRecord
	{
		WriteRecord(size_t len, TcpConnectionHandle::OnWriteCallback* callback)
				: store(new uint8_t[len]), cb(callback)
		{
			this->req.data = this;
		}

		uv_write_t req {};
		std::unique_ptr<uint8_t[]> store;
		std::unique_ptr<TcpConnectionHandle::OnWriteCallback> cb;
	};

	void report(TcpConnectionHandle::OnWriteCallback* cb, bool written)
	{
		if (cb)
		{
			(*cb)(written);
			delete cb;
		}
	}

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (!connection)
		{
			*buf = uv_buf_init(nullptr, 0u);

			return;
		}

		Utils::CallbackGuard::Run(
			QV_CLASS "::onAlloc", nullptr, [&] { connection->OnUvReadAlloc(buf); });
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* /*buf*/)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (connection)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onRead", &Settings::LogTags::rtp, [&] { connection->OnUvRead(nread); });
		}
	}

	void onWrite(uv_write_t* req, int status)
	{
		// The record does not depend on the connection, which the listener may
		// delete meanwhile.
		const std::unique_ptr<WriteRecord> record(static_cast<WriteRecord*>(req->data));
		auto* connection = static_cast<TcpConnectionHandle*>(req->handle->data);

		// A connection closed meanwhile tells nobody.
		if (connection)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onWrite", nullptr, [&] { connection->OnUvWrite(status, record->cb.get()); });
		}
	}

	void onCloseTcp(uv_handle_t* handle)
	{
		delete reinterpret_cast<uv_tcp_t*>(handle);
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		auto* handle = req->handle;

		delete req;

		uv_close(reinterpret_cast<uv_handle_t*>(handle), onCloseTcp);
	}
} // namespace

TcpConnectionHandle::TcpConnectionHandle(size_t capacity) : bufferSize(capacity) {}

TcpConnectionHandle::~TcpConnectionHandle()
{
	this->InternalClose();

	delete[] this->buffer;
}

void TcpConnectionHandle::Dispose(TcpConnectionHandle* connection)
{
	if (!connection->inCallback)
	{
		delete connection;

		return;
	}

	// Code still running for it sees it closed.
	connection->InternalClose();
	connection->disposed = true;
}

void TcpConnectionHandle::Dump(int indentation) const
{
	LogDump(indentation, "<TcpConnectionHandle>");
	LogDump(indentation, "  local IP: %s", this->localIp.c_str());
	LogDump(indentation, "  local port: %hu", this->localPort);
	LogDump(indentation, "  remote IP: %s", this->peerIp.c_str());
	LogDump(indentation, "  remote port: %hu", this->peerPort);
	LogDump(indentation, "  closed: %s", this->closed ? "yes" : "no");
	LogDump(indentation, "</TcpConnectionHandle>");
}

void TcpConnectionHandle::Setup(
	Listener* server, struct sockaddr_storage* serverAddress, const std::string& ip, uint16_t port)
{
	this->uvHandle = new uv_tcp_t;
	this->uvHandle->data = this;

	const int err = uv_tcp_init(DepLibUV::loop, this->uvHandle);

	if (err != 0)
	{
		delete this->uvHandle;
		this->uvHandle = nullptr;

		ThrowError("uv_tcp_init() failed: %s", uv_strerror(err));
	}

	this->listener = server;
	this->localAddress = serverAddress;
	this->localIp = ip;
	this->localPort = port;
}

void TcpConnectionHandle::Start()
{
	if (this->closed)
	{
		return;
	}

	const int err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

	if (err != 0)
	{
		ThrowError("uv_read_start() failed: %s", uv_strerror(err));
	}

	if (!this->SetPeerAddress())
	{
		ThrowError("error setting peer IP and port");
	}
}

void TcpConnectionHandle::Write(
	const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2, OnWriteCallback* cb)
{
	const size_t totalLen = len1 + len2;

	if (this->closed || totalLen == 0u)
	{
		report(cb, false);

		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);
	uv_buf_t buffers[2] = { uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data1)), len1),
													uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data2)), len2) };
	const int written = uv_try_write(stream, buffers, 2);

	if (written == static_cast<int>(totalLen))
	{
		this->sentBytes += totalLen;
		report(cb, true);

		return;
	}

	// Whatever the error, the queued write below reports it.
	const size_t directLen = written > 0 ? static_cast<size_t>(written) : 0u;
	const size_t pendingLen = totalLen - directLen;

	this->sentBytes += directLen;

	auto* record = new WriteRecord(pendingLen, cb);

	// The rest may start inside either buffer.
	if (directLen < len1)
	{
		std::memcpy(record->store.get(), data1 + directLen, len1 - directLen);

		if (len2 > 0u)
		{
			std::memcpy(record->store.get() + (len1 - directLen), data2, len2);
		}
	}
	else
	{
		std::memcpy(record->store.get(), data2 + (directLen - len1), pendingLen);
	}

	const uv_buf_t pending = uv_buf_init(reinterpret_cast<char*>(record->store.get()), pendingLen);
	const int err = uv_write(&record->req, stream, &pending, 1, onWrite);

	if (err != 0)
	{
		report(record->cb.release(), false);
		delete record;

		return;
	}

	this->sentBytes += pendingLen;
}

void TcpConnectionHandle::TriggerClose()
{
	if (this->closed)
	{
		return;
	}

	this->CloseAndReport();
}

void TcpConnectionHandle::OnUvReadAlloc(uv_buf_t* buf)
{
	if (!this->buffer)
	{
		this->buffer = new uint8_t[this->bufferSize];
	}

	// A full buffer offers nothing, which libuv reports as a no-buffer-space
	// read error.
	*buf = uv_buf_init(
		reinterpret_cast<char*>(this->buffer + this->bufferDataLength),
		this->bufferSize - this->bufferDataLength);
}

void TcpConnectionHandle::OnUvRead(ssize_t nread)
{
	if (nread == 0)
	{
		return;
	}

	const bool wasInCallback = this->EnterCallback();

	if (nread > 0)
	{
		this->recvBytes += static_cast<size_t>(nread);
		this->bufferDataLength += static_cast<size_t>(nread);

		try
		{
			this->UserOnTcpConnectionRead();
		}
		catch (...)
		{
			// The bytes that made the subclass throw are dropped, and the connection
			// is left as after any callback; the loop callback reports the error.
			this->bufferDataLength = 0u;
			this->LeaveCallback(wasInCallback);

			throw;
		}
	}
	else
	{
		if (nread == UV_EOF || nread == UV_ECONNRESET)
		{
			this->closedByPeer = true;
		}
		else
		{
			this->errorOccurred = true;
		}

		this->CloseAndReport();
	}

	this->LeaveCallback(wasInCallback);
}

void TcpConnectionHandle::OnUvWrite(int status, OnWriteCallback* cb)
{
	const bool wasInCallback = this->EnterCallback();

	if (status == 0)
	{
		if (cb)
		{
			(*cb)(true);
		}
	}
	else
	{
		// The peer going away is not an error of ours, so the close still tries a
		// graceful shutdown.
		if (status != UV_ENOTCONN && status != UV_EPIPE)
		{
			this->errorOccurred = true;
		}

		if (cb)
		{
			(*cb)(false);
		}

		// The callback may have closed it already.
		if (!this->closed)
		{
			this->CloseAndReport();
		}
	}

	this->LeaveCallback(wasInCallback);
}

void TcpConnectionHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Set-up failed: there is no libuv handle.
	if (!this->uvHandle)
	{
		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	this->uvHandle->data = nullptr;

	int err = uv_read_stop(stream);

	if (err != 0)
	{
		Abort("uv_read_stop() failed: %s", uv_strerror(err));
	}

	if (this->errorOccurred || this->closedByPeer)
	{
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onCloseTcp);

		return;
	}

	// Queued writes are flushed before the write side shuts down.
	auto* req = new uv_shutdown_t;

	err = uv_shutdown(req, stream, onShutdown);

	if (err != 0)
	{
		Abort("uv_shutdown() failed: %s", uv_strerror(err));
	}
}

void TcpConnectionHandle::ErrorReceiving()
{
	// The subclass may hit a second framing error before it notices the close.
	if (this->closed)
	{
		return;
	}

	// Not a socket error: what was queued for the peer is still flushed before
	// the write side shuts down.
	this->CloseAndReport();
}

bool TcpConnectionHandle::SetPeerAddress()
{
	int len = sizeof(this->peerAddress);
	auto* addr = reinterpret_cast<struct sockaddr*>(&this->peerAddress);
	const int err = uv_tcp_getpeername(this->uvHandle, addr, &len);

	if (err != 0)
	{
		LogError("uv_tcp_getpeername() failed: %s", uv_strerror(err));

		return false;
	}

	int family;

	Utils::IP::GetAddressInfo(addr, family, this->peerIp, this->peerPort);

	return true;
}

void TcpConnectionHandle::CloseAndReport()
{
	this->InternalClose();

	this->listener->OnTcpConnectionClosed(this);
}

bool TcpConnectionHandle::EnterCallback()
{
	const bool wasInCallback = this->inCallback;

	this->inCallback = true;

	return wasInCallback;
}

void TcpConnectionHandle::LeaveCallback(bool wasInCallback)
{
	this->inCallback = wasInCallback;

	if (!wasInCallback && this->disposed)
	{
		delete this;
	}
}
