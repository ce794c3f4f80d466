#define QV_CLASS "UnixStreamSocketHandle"

#include "worker/handles/UnixStreamSocketHandle.hpp"

#include <cstring>
#include <memory>

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/handles/SocketBufferSize.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace
{
	// A queued write: the request and a copy of the bytes the kernel did not take.
	struct WriteRecord
	{
		WriteRecord(const uint8_t* data, size_t len) : store(new uint8_t[len])
		{
			std::memcpy(this->store.get(), data, len);
			this->req.data = this;
		}

		uv_write_t req {};
		std::unique_ptr<uint8_t[]> store;
	};

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (!socket)
		{
			*buf = uv_buf_init(nullptr, 0u);

			return;
		}

		Utils::CallbackGuard::Run(QV_CLASS "::onAlloc", nullptr, [&] { socket->OnUvReadAlloc(buf); });
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* /*buf*/)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (socket)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onRead", &Settings::LogTags::info, [&] { socket->OnUvRead(nread); });
		}
	}

	void onWrite(uv_write_t* req, int status)
	{
		const std::unique_ptr<WriteRecord> record(static_cast<WriteRecord*>(req->data));
		auto* socket = static_cast<UnixStreamSocketHandle*>(req->handle->data);

		if (socket && status != 0)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onWrite", nullptr, [&] { socket->OnUvWriteError(status); });
		}
	}

	void onClosePipe(uv_handle_t* handle)
	{
		delete reinterpret_cast<uv_pipe_t*>(handle);
	}

	// The close that reports to the object, if it still exists, once the pipe is
	// gone.
	void onClosePipeAndReport(uv_handle_t* handle)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		delete reinterpret_cast<uv_pipe_t*>(handle);

		if (socket)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onClosePipeAndReport", nullptr, [socket] { socket->OnUvClosedAfterError(); });
		}
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		auto* handle = req->handle;

		delete req;

		uv_close(reinterpret_cast<uv_handle_t*>(handle), onClosePipe);
	}
} // namespace

UnixStreamSocketHandle::UnixStreamSocketHandle(int fd, size_t capacity, Role socketRole)
		: uvHandle(new uv_pipe_t), bufferSize(capacity), role(socketRole)
{
	this->uvHandle->data = this;

	int err = uv_pipe_init(DepLibUV::loop, this->uvHandle, 0);

	if (err != 0)
	{
		delete this->uvHandle;
		this->uvHandle = nullptr;

		ThrowErrorStd("uv_pipe_init() failed: %s", uv_strerror(err));
	}

	// Nothing was opened or written yet: no shutdown, no read to stop.
	const auto closeNow = [this]
	{
		this->closed = true;
		this->uvHandle->data = nullptr;

		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onClosePipe);
	};

	err = uv_pipe_open(this->uvHandle, fd);

	if (err != 0)
	{
		closeNow();

		ThrowErrorStd("uv_pipe_open() failed: %s", uv_strerror(err));
	}

	if (this->role == Role::CONSUMER)
	{
		err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

		if (err != 0)
		{
			closeNow();

			ThrowErrorStd("uv_read_start() failed: %s", uv_strerror(err));
		}
	}
}

UnixStreamSocketHandle::~UnixStreamSocketHandle()
{
	this->Close();

	// A report still on its way must find no object.
	if (this->closeReportPending)
	{
		this->uvHandle->data = nullptr;
	}

	delete[] this->buffer;
}

void UnixStreamSocketHandle::Close()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;
	this->uvHandle->data = nullptr;

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	if (this->role == Role::CONSUMER)
	{
		const int err = uv_read_stop(stream);

		if (err != 0)
		{
			Abort("uv_read_stop() failed: %s", uv_strerror(err));
		}
	}

	if (this->role == Role::PRODUCER && !this->errorOccurred && !this->closedByPeer)
	{
		// Queued writes reach the peer before the write side shuts down.
		auto* req = new uv_shutdown_t;
		const int err = uv_shutdown(req, stream, onShutdown);

		if (err != 0)
		{
			Abort("uv_shutdown() failed: %s", uv_strerror(err));
		}

		return;
	}

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onClosePipe);
}

void UnixStreamSocketHandle::Write(const uint8_t* data, size_t len)
{
	if (this->closed || len == 0u)
	{
		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);
	uv_buf_t bytes = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), len);
	const int written = uv_try_write(stream, &bytes, 1);

	if (written == static_cast<int>(len))
	{
		return;
	}

	size_t directLen { 0u };

	if (written >= 0)
	{
		directLen = static_cast<size_t>(written);
	}
	else if (written != UV_EAGAIN && written != UV_ENOSYS)
	{
		LogErrorStd("uv_try_write() failed, trying uv_write(): %s", uv_strerror(written));
	}

	auto* record = new WriteRecord(data + directLen, len - directLen);

	bytes = uv_buf_init(reinterpret_cast<char*>(record->store.get()), len - directLen);

	const int err = uv_write(&record->req, stream, &bytes, 1, onWrite);

	if (err != 0)
	{
		LogErrorStd("uv_write() failed: %s", uv_strerror(err));

		delete record;

		// libuv refuses a write at once only when the descriptor cannot take any
		// more; the message is lost, possibly after part of it was written, so
		// every later message would be misframed.
		this->errorOccurred = true;
		this->CloseAndReportLater();
	}
}

uint32_t UnixStreamSocketHandle::GetSendBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_send_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowErrorStd("uv_send_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void UnixStreamSocketHandle::SetSendBufferSize(uint32_t size)
{
	if (!SocketBufferSize::IsValid(size))
	{
		ThrowTypeErrorStd("invalid size: %d", static_cast<int>(size));
	}

	if (const int err = SocketBufferSize::Set(uv_send_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowErrorStd("uv_send_buffer_size() failed: %s", uv_strerror(err));
	}
}

uint32_t UnixStreamSocketHandle::GetRecvBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_recv_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowErrorStd("uv_recv_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void UnixStreamSocketHandle::SetRecvBufferSize(uint32_t size)
{
	if (!SocketBufferSize::IsValid(size))
	{
		ThrowTypeErrorStd("invalid size: %d", static_cast<int>(size));
	}

	if (const int err = SocketBufferSize::Set(uv_recv_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowErrorStd("uv_recv_buffer_size() failed: %s", uv_strerror(err));
	}
}

void UnixStreamSocketHandle::OnUvReadAlloc(uv_buf_t* buf)
{
	if (!this->buffer)
	{
		this->buffer = new uint8_t[this->bufferSize];
	}

	// A full buffer offers nothing, which libuv reports as a no-buffer-space
	// read error that closes the pipe.
	if (this->bufferDataLength == this->bufferSize)
	{
		LogErrorStd("no available space in the buffer");
	}

	*buf = uv_buf_init(
		reinterpret_cast<char*>(this->buffer + this->bufferDataLength),
		this->bufferSize - this->bufferDataLength);
}

void UnixStreamSocketHandle::OnUvRead(ssize_t nread)
{
	if (nread == 0)
	{
		return;
	}

	if (nread > 0)
	{
		this->bufferDataLength += static_cast<size_t>(nread);

		try
		{
			this->UserOnUnixStreamRead();
		}
		catch (...)
		{
			// The bytes that made the subclass throw are dropped; the loop callback
			// reports the error.
			this->bufferDataLength = 0u;

			throw;
		}

		return;
	}

	if (nread == UV_EOF || nread == UV_ECONNRESET)
	{
		this->closedByPeer = true;
	}
	else
	{
		LogErrorStd("read error, closing the pipe: %s", uv_strerror(static_cast<int>(nread)));

		this->errorOccurred = true;
	}

	this->CloseAndReport();
}

void UnixStreamSocketHandle::OnUvWriteError(int error)
{
	// A queued write cancelled by a close whose report is pending: that report
	// is the only one.
	if (this->closed)
	{
		return;
	}

	// The peer going away is not an error of ours.
	if (error != UV_EPIPE && error != UV_ENOTCONN)
	{
		this->errorOccurred = true;
	}

	LogErrorStd("write error, closing the pipe: %s", uv_strerror(error));

	this->CloseAndReport();
}

void UnixStreamSocketHandle::CloseAndReport()
{
	this->Close();

	this->UserOnUnixStreamSocketClosed();
}

void UnixStreamSocketHandle::CloseAndReportLater()
{
	this->closed = true;
	this->closeReportPending = true;

	// The pipe keeps pointing at the object until its close callback reports;
	// uv_close() itself stops reading and cancels the queued writes.
	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onClosePipeAndReport);
}

void UnixStreamSocketHandle::OnUvClosedAfterError()
{
	this->closeReportPending = false;

	this->UserOnUnixStreamSocketClosed();
}
