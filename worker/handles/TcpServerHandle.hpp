#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_set.h>
#include <uv.h>

#include "worker/handles/TcpConnectionHandle.hpp"

// Base of a listening TCP socket: lets the subclass create a connection for
// each incoming one, accepts into it, owns it and deletes it once it closes.
class TcpServerHandle : public TcpConnectionHandle::Listener
{
public:
	// Takes over `handle`, already initialised on this thread's loop and bound;
	// on failure it is closed and freed.
	explicit TcpServerHandle(uv_tcp_t* handle);
	TcpServerHandle(const TcpServerHandle&) = delete;
	TcpServerHandle& operator=(const TcpServerHandle&) = delete;
	~TcpServerHandle() override;

public:
	void Dump(int indentation) const;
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
	size_t GetNumConnections() const { return this->connections.size(); }

	// Called by the loop.
	void OnUvConnection(int status);

protected:
	void InternalClose();
	// Called by the subclass from UserOnTcpConnectionAlloc(); takes ownership.
	void AcceptTcpConnection(TcpConnectionHandle* connection);

	// Create a connection and pass it to AcceptTcpConnection().
	virtual void UserOnTcpConnectionAlloc() = 0;
	// Told before the server deletes a connection that closed. The deletion
	// waits until a callback of that connection that is still running returns,
	// so code running for it finds it closed, not freed.
	virtual void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;

	// TcpConnectionHandle::Listener.
public:
	void OnTcpConnectionClosed(TcpConnectionHandle* connection) override;

private:
	bool SetLocalAddress();

private:
	struct sockaddr_storage localAddress
	{
	};
	std::string localIp;
	uint16_t localPort { 0u };
	uv_tcp_t* uvHandle { nullptr };
	absl::flat_hash_set<TcpConnectionHandle*> connections;
	bool closed { false };
};
