// Listens on a bound TCP handle and owns the connections accepted on it. libuv reports each
// incoming connection through onConnection to OnUvConnection, which asks the subclass to create a
// connection. The subclass hands it back to AcceptTcpConnection, which sets it up, accepts the
// socket into it, starts it and adds it to the set. A closing connection reports to
// OnTcpConnectionClosed, which removes it from the set, tells the subclass and disposes of it.
// InternalClose clears the handle's back-pointer before closing, so later loop callbacks find no
// server.
#define QV_CLASS "TcpServerHandle"

#include "worker/handles/TcpServerHandle.hpp"

#include <arpa/inet.h>

#include "worker/Logger.hpp"
#include "worker/handles/SocketBufferSize.hpp"
#include "worker/utils/CallbackGuard.hpp"
#include "worker/utils/IP.hpp"

namespace
{
	// Maximum length of the queue of pending connections, passed to uv_listen().
	constexpr int ListenBacklog { 512 };

	void onConnection(uv_stream_t* handle, int status)
	{
		// Null once InternalClose() has run, so a connection that libuv reports while the close is
		// pending is ignored.
		auto* server = static_cast<TcpServerHandle*>(handle->data);

		if (server)
		{
			Utils::CallbackGuard::Run(
				QV_CLASS "::onConnection", nullptr, [&] { server->OnUvConnection(status); });
		}
	}

	void onCloseTcp(uv_handle_t* handle)
	{
		// The uv_tcp_t is freed only here, after libuv has finished closing it; the destructor
		// only starts that close.
		delete reinterpret_cast<uv_tcp_t*>(handle);
	}
} // namespace

TcpServerHandle::TcpServerHandle(uv_tcp_t* handle) : uvHandle(handle)
{
	this->uvHandle->data = this;

	const int err =
		uv_listen(reinterpret_cast<uv_stream_t*>(this->uvHandle), ListenBacklog, onConnection);

	if (err != 0)
	{
		// Closing before throwing hands the handle to libuv to free, so the caller must not free
		// it again after the constructor throws.
		this->InternalClose();

		ThrowError("uv_listen() failed: %s", uv_strerror(err));
	}

	if (!this->SetLocalAddress())
	{
		this->InternalClose();

		ThrowError("error setting local IP and port");
	}
}

TcpServerHandle::~TcpServerHandle()
{
	this->InternalClose();
}

void TcpServerHandle::Dump(int indentation) const
{
	LogDump(indentation, "<TcpServerHandle>");
	LogDump(indentation, "  local IP: %s", this->localIp.c_str());
	LogDump(indentation, "  local port: %hu", this->localPort);
	LogDump(indentation, "  num connections: %zu", this->connections.size());
	LogDump(indentation, "  closed: %s", this->closed ? "yes" : "no");
	LogDump(indentation, "</TcpServerHandle>");
}

uint32_t TcpServerHandle::GetSendBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_send_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_send_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void TcpServerHandle::SetSendBufferSize(uint32_t size)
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

uint32_t TcpServerHandle::GetRecvBufferSize() const
{
	uint32_t size { 0u };

	if (const int err = SocketBufferSize::Get(uv_recv_buffer_size, this->uvHandle, size); err != 0)
	{
		ThrowError("uv_recv_buffer_size() failed: %s", uv_strerror(err));
	}

	return size;
}

void TcpServerHandle::SetRecvBufferSize(uint32_t size)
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

void TcpServerHandle::OnUvConnection(int status)
{
	// A connection reported after InternalClose() is not passed on to the subclass.
	if (this->closed)
	{
		return;
	}

	if (status != 0)
	{
		LogError("error while receiving a new TCP connection: %s", uv_strerror(status));

		return;
	}

	// The subclass is expected to create a connection and pass it to AcceptTcpConnection().
	this->UserOnTcpConnectionAlloc();
}

void TcpServerHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;
	// Clearing the back-pointer first makes onConnection ignore anything libuv still delivers
	// before the close completes.
	this->uvHandle->data = nullptr;

	// Closed silently: nobody is told about these connections. Each one whose
	// callback is running is freed when that callback returns.
	for (auto* connection : this->connections)
	{
		TcpConnectionHandle::Dispose(connection);
	}

	this->connections.clear();

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onCloseTcp);
}

void TcpServerHandle::AcceptTcpConnection(TcpConnectionHandle* connection)
{
	Assert(connection != nullptr, "TcpConnectionHandle pointer was not allocated by the user");

	try
	{
		connection->Setup(this, &this->localAddress, this->localIp, this->localPort);
	}
	catch (const QuorvelError& /*error*/)
	{
		// The server already owns the connection, so a failed Setup deletes it here and the
		// incoming socket is not accepted into it.
		delete connection;

		return;
	}

	const int err = uv_accept(
		reinterpret_cast<uv_stream_t*>(this->uvHandle),
		reinterpret_cast<uv_stream_t*>(connection->GetUvHandle()));

	if (err != 0)
	{
		Abort("uv_accept() failed: %s", uv_strerror(err));
	}

	try
	{
		connection->Start();
	}
	catch (const QuorvelError& /*error*/)
	{
		// Start failed after the accept, so the connection is deleted here and never joins the
		// set, and OnTcpConnectionClosed will not find it.
		delete connection;

		return;
	}

	// Only connections in this set are reported to the subclass on close and disposed of by
	// InternalClose().
	this->connections.insert(connection);
}

void TcpServerHandle::OnTcpConnectionClosed(TcpConnectionHandle* connection)
{
	// Reported once; a second report of the same connection finds it gone.
	if (this->connections.erase(connection) == 0u)
	{
		return;
	}

	this->UserOnTcpConnectionClosed(connection);

	// When the report comes from inside one of the connection's callbacks, the
	// connection is freed once that callback has returned.
	TcpConnectionHandle::Dispose(connection);
}

bool TcpServerHandle::SetLocalAddress()
{
	int len = sizeof(this->localAddress);
	auto* addr = reinterpret_cast<struct sockaddr*>(&this->localAddress);
	const int err = uv_tcp_getsockname(this->uvHandle, addr, &len);

	if (err != 0)
	{
		LogError("uv_tcp_getsockname() failed: %s", uv_strerror(err));

		return false;
	}

	int family;

	// GetAddressInfo needs the family as an output, but only the IP string and the port are kept.
	Utils::IP::GetAddressInfo(addr, family, this->localIp, this->localPort);

	return true;
}
