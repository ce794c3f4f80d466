#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <uv.h>

// Base of one accepted TCP connection: reads into a buffer that the subclass
// consumes from the front, and writes two buffers at once with a direct write
// first and a queued copy of the rest as fall-back. Owned and deleted by its
// server once its close is reported.
class TcpConnectionHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// Told once, when the connection closes because of the peer, an error,
		// TriggerClose() or ErrorReceiving(). The connection must not be used
		// after this call.
		virtual void OnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;
	};

	// Told whether the bytes were written. Handed over as a heap-allocated object
	// (or null) that the connection calls at most once and then deletes.
	using OnWriteCallback = std::function<void(bool written)>;

public:
	explicit TcpConnectionHandle(size_t capacity);
	TcpConnectionHandle(const TcpConnectionHandle&) = delete;
	TcpConnectionHandle& operator=(const TcpConnectionHandle&) = delete;
	virtual ~TcpConnectionHandle();

public:
	void Dump(int indentation) const;
	// Called by the server only.
	void Setup(
		Listener* server, struct sockaddr_storage* serverAddress, const std::string& ip, uint16_t port);
	// Called by the server only.
	void Start();
	void
	Write(const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2, OnWriteCallback* cb);
	void TriggerClose();
	bool IsClosed() const { return this->closed; }
	bool IsClosedByPeer() const { return this->closedByPeer; }
	bool HasErrorOccurred() const { return this->errorOccurred; }
	uv_tcp_t* GetUvHandle() const { return this->uvHandle; }
	const struct sockaddr* GetLocalAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(this->localAddress);
	}
	const std::string& GetLocalIp() const { return this->localIp; }
	uint16_t GetLocalPort() const { return this->localPort; }
	const struct sockaddr* GetPeerAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->peerAddress);
	}
	const std::string& GetPeerIp() const { return this->peerIp; }
	uint16_t GetPeerPort() const { return this->peerPort; }
	uint64_t GetRecvBytes() const { return this->recvBytes; }
	uint64_t GetSentBytes() const { return this->sentBytes; }

	// Called by the loop.
	void OnUvReadAlloc(uv_buf_t* buf);
	void OnUvRead(ssize_t nread);
	void OnUvWrite(int status, OnWriteCallback* cb);

	// Deletes the connection now, or, when one of its libuv callbacks is running,
	// as soon as that callback returns, so that no code still running for it
	// finds it freed. Called by the server only.
	static void Dispose(TcpConnectionHandle* connection);

protected:
	void InternalClose();
	// Closes because the subclass cannot frame what it received.
	void ErrorReceiving();

	// Bytes were appended to the buffer.
	virtual void UserOnTcpConnectionRead() = 0;

private:
	bool SetPeerAddress();
	// Closes and tells the listener.
	void CloseAndReport();
	// Brackets the work of a libuv callback; LeaveCallback() deletes the
	// connection when it was disposed of meanwhile and must be the last step.
	bool EnterCallback();
	void LeaveCallback(bool wasInCallback);

protected:
	size_t bufferSize { 0u };
	uint8_t* buffer { nullptr };
	size_t bufferDataLength { 0u };

private:
	std::string localIp;
	uint16_t localPort { 0u };
	struct sockaddr_storage peerAddress
	{
	};
	std::string peerIp;
	uint16_t peerPort { 0u };
	Listener* listener { nullptr };
	uv_tcp_t* uvHandle { nullptr };
	struct sockaddr_storage* localAddress { nullptr };
	bool closed { false };
	uint64_t recvBytes { 0u };
	uint64_t sentBytes { 0u };
	bool closedByPeer { false };
	bool errorOccurred { false };
	// Whether a libuv callback of this connection is running, and whether the
	// server disposed of it meanwhile.
	bool inCallback { false };
	bool disposed { false };
};
