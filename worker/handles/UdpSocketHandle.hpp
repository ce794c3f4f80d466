#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <uv.h>

// Base of the worker's UDP sockets: receives every datagram into one
// per-thread buffer and hands it to the subclass, sends with a direct send
// first and a queued copy as fall-back.
class UdpSocketHandle
{
public:
	// Told whether the datagram was sent. Handed over as a heap-allocated object
	// (or null) that the socket calls at most once and then deletes.
	using OnSendCallback = std::function<void(bool sent)>;

	// Every datagram fits: larger ones arrive flagged as truncated.
	static constexpr size_t ReadBufferSize { 65536u };

public:
	// Takes over `handle`, already initialised on this thread's loop and bound;
	// on failure it is closed and freed.
	explicit UdpSocketHandle(uv_udp_t* handle);
	UdpSocketHandle(const UdpSocketHandle&) = delete;
	UdpSocketHandle& operator=(const UdpSocketHandle&) = delete;
	virtual ~UdpSocketHandle();

public:
	void Dump(int indentation) const;
	void Send(const uint8_t* data, size_t len, const struct sockaddr* addr, OnSendCallback* cb);
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);
	const struct sockaddr* GetLocalAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->localAddress);
	}
	const std::string& GetLocalIp() const { return this->localIp; }
	uint16_t GetLocalPort() const { return this->localPort; }
	uint64_t GetRecvBytes() const { return this->recvBytes; }
	uint64_t GetSentBytes() const { return this->sentBytes; }

	// Called by the loop.
	void
	OnUvRecv(ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags);

protected:
	void InternalClose();

	// `data` lies in the per-thread buffer of `bufferLen` bytes and is valid only
	// during the call; the subclass may grow the datagram in place.
	virtual void UserOnUdpDatagramReceived(
		const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) = 0;

private:
	bool SetLocalAddress();

private:
	struct sockaddr_storage localAddress
	{
	};
	std::string localIp;
	uint16_t localPort { 0u };
	uv_udp_t* uvHandle { nullptr };
	bool closed { false };
	uint64_t recvBytes { 0u };
	uint64_t sentBytes { 0u };
};
