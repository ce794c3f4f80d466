#pragma once

#include <cstddef>
#include <cstdint>

#include <uv.h>

// Base of one direction of the control channel over an inherited descriptor:
// a pipe that either reads into a framing buffer (CONSUMER) or writes
// (PRODUCER). It carries the channel, so it logs to standard error only.
class UnixStreamSocketHandle
{
public:
	enum class Role : uint8_t
	{
		PRODUCER = 1,
		CONSUMER = 2
	};

public:
	UnixStreamSocketHandle(int fd, size_t capacity, Role socketRole);
	UnixStreamSocketHandle(const UnixStreamSocketHandle&) = delete;
	UnixStreamSocketHandle& operator=(const UnixStreamSocketHandle&) = delete;
	virtual ~UnixStreamSocketHandle();

public:
	// Idempotent. A producer first flushes its queued writes unless the peer
	// went away or an error occurred.
	void Close();
	bool IsClosed() const { return this->closed; }
	bool IsClosedByPeer() const { return this->closedByPeer; }
	bool HasErrorOccurred() const { return this->errorOccurred; }
	void Write(const uint8_t* data, size_t len);
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);

	// Called by the loop.
	void OnUvReadAlloc(uv_buf_t* buf);
	void OnUvRead(ssize_t nread);
	void OnUvWriteError(int error);
	void OnUvClosedAfterError();

protected:
	// New bytes were appended to the buffer.
	virtual void UserOnUnixStreamRead() = 0;
	// The pipe was closed because of the peer or an error; the object may be
	// deleted here. Runs only from a loop callback, never inside Write().
	virtual void UserOnUnixStreamSocketClosed() = 0;

private:
	// Closes because of an error or the peer and tells the subclass.
	void CloseAndReport();
	// Closes because of an error and tells the subclass from the pipe's close
	// callback, for callers that go on using the object afterwards.
	void CloseAndReportLater();

private:
	uv_pipe_t* uvHandle { nullptr };
	bool closed { false };
	bool closedByPeer { false };
	bool errorOccurred { false };
	// Closed by CloseAndReportLater() and its close callback has not run yet.
	bool closeReportPending { false };

protected:
	size_t bufferSize { 0u };
	Role role;
	uint8_t* buffer { nullptr };
	size_t bufferDataLength { 0u };
};
