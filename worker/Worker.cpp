// Runs one worker on this thread: the constructor wires the channel, the signal watchers and the
// shared services, announces the worker, then blocks in the event loop. HandleRequest answers
// dump, resource usage and settings itself, creates and closes routers and WebRTC servers, and
// hands every other method to the handler registered under the request's handler id. Close() can
// be reached from a close notification, a remote channel close, SIGINT or SIGTERM, or the
// destructor. It tears everything down once, routers before servers, which lets RunLoop return.
#define QV_CLASS "Worker"

#include "worker/Worker.hpp"

#include <csignal>
#include <vector>

#include <uv.h>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/Logger.hpp"
#include "worker/Settings.hpp"

namespace
{
	uint64_t toMs(const uv_timeval_t& time)
	{
		// Example: tv_sec 2 and tv_usec 345678 give 2000 + 345 = 2345 ms; the sub-millisecond rest
		// is dropped.
		return static_cast<uint64_t>(time.tv_sec) * 1000u + static_cast<uint64_t>(time.tv_usec) / 1000u;
	}
} // namespace

Worker::Worker(Channel::ChannelSocket* channelSocket) : channel(channelSocket)
{
	this->channel->SetListener(this);

	this->signalHandle = std::make_unique<SignalHandle>(this);
	this->shared = std::make_unique<RTC::Shared>(
		std::make_unique<ChannelMessageRegistrator>(),
		std::make_unique<Channel::ChannelNotifier>(this->channel));

	this->signalHandle->AddSignal(SIGINT, "INT");
	this->signalHandle->AddSignal(SIGTERM, "TERM");

	// Stopped until this thread has SCTP associations.
	DepUsrSCTP::CreateChecker();

	// Sent before RunLoop, because RunLoop does not return until the worker has closed.
	this->shared->channelNotifier->Emit(
		std::to_string(Logger::pid), FBS::Notification::Event::WORKER_RUNNING);

	// Returns once Close() has closed every handle.
	DepLibUV::RunLoop();
}

Worker::~Worker()
{
	Close();
}

void Worker::Close()
{
	// Close may be reached several times, for instance by a close notification and then the
	// destructor; the flag makes every later call do nothing, so the channel is closed once.
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Goes first: its destructor detaches the watchers, so no signal reaches OnSignal during the
	// teardown below.
	this->signalHandle.reset();

	// Each router unregisters itself; the registry goes after them. Routers go
	// before servers, so their WebRTC transports have left the servers.
	this->mapRouters.clear();
	this->mapWebRtcServers.clear();
	this->shared.reset();

	DepUsrSCTP::CloseChecker();

	// Closed last, after `shared`, whose notifier was built on this channel, is gone.
	this->channel->Close();
}

flatbuffers::Offset<FBS::Worker::DumpResponse>
Worker::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
{
	// Every string is built in the builder before the response table that refers to it. The ids
	// come in the hash maps' iteration order, which is unspecified.
	std::vector<flatbuffers::Offset<flatbuffers::String>> webRtcServerIds;

	webRtcServerIds.reserve(this->mapWebRtcServers.size());

	for (const auto& [id, webRtcServer] : this->mapWebRtcServers)
	{
		webRtcServerIds.push_back(builder.CreateString(id));
	}

	std::vector<flatbuffers::Offset<flatbuffers::String>> routerIds;

	routerIds.reserve(this->mapRouters.size());

	for (const auto& [id, router] : this->mapRouters)
	{
		routerIds.push_back(builder.CreateString(id));
	}

	const auto channelMessageHandlers = this->shared->channelMessageRegistrator->FillBuffer(builder);

	return FBS::Worker::CreateDumpResponseDirect(
		builder, static_cast<uint32_t>(Logger::pid), &webRtcServerIds, &routerIds,
		channelMessageHandlers);
}

flatbuffers::Offset<FBS::Worker::ResourceUsageResponse>
Worker::FillBufferResourceUsage(flatbuffers::FlatBufferBuilder& builder) const
{
	uv_rusage_t usage;
	const int err = uv_getrusage(&usage);

	// This throw is not caught by HandleRequest's try block, so the text has no method suffix.
	if (err != 0)
	{
		ThrowError("uv_getrusage() failed: %s", uv_strerror(err));
	}

	// Only the two CPU times are converted to milliseconds; every other counter is passed as libuv
	// reports it.
	return FBS::Worker::CreateResourceUsageResponse(
		builder, toMs(usage.ru_utime), toMs(usage.ru_stime), usage.ru_maxrss, usage.ru_ixrss,
		usage.ru_idrss, usage.ru_isrss, usage.ru_minflt, usage.ru_majflt, usage.ru_nswap,
		usage.ru_inblock, usage.ru_oublock, usage.ru_msgsnd, usage.ru_msgrcv, usage.ru_nsignals,
		usage.ru_nvcsw, usage.ru_nivcsw);
}

RTC::Router* Worker::GetRouter(const std::string& id) const
{
	const auto it = this->mapRouters.find(id);

	if (it == this->mapRouters.end())
	{
		ThrowError("Router not found");
	}

	// A non-owning pointer, valid while the map holds the router.
	return it->second.get();
}

void Worker::CheckNoRouter(const std::string& id) const
{
	if (this->mapRouters.contains(id))
	{
		ThrowError("a Router with same routerId already exists");
	}
}

void Worker::HandleRequest(Channel::ChannelRequest* request)
{
	// This first switch runs outside the try block below, so errors from dump, resource usage or
	// settings reach the caller without the "[method:...]" suffix.
	switch (request->method)
	{
		case FBS::Request::Method::WORKER_DUMP:
		{
			auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

			request->Accept(FBS::Response::Body::Worker_DumpResponse, dump);

			return;
		}

		case FBS::Request::Method::WORKER_GET_RESOURCE_USAGE:
		{
			auto usage = FillBufferResourceUsage(Channel::ChannelRequest::bufferBuilder);

			request->Accept(FBS::Response::Body::Worker_ResourceUsageResponse, usage);

			return;
		}

		case FBS::Request::Method::WORKER_UPDATE_SETTINGS:
		{
			Settings::HandleRequest(request);

			return;
		}

		default:
		{
			break;
		}
	}

	// Errors of this part name the method they come from.
	std::string newRouterId;

	try
	{
		switch (request->method)
		{
			case FBS::Request::Method::WORKER_CREATE_ROUTER:
			{
				// Creation is only validated here; the router is built after the try block.
				newRouterId = request->GetBody<FBS::Worker::CreateRouterRequest>()->routerId()->str();

				CheckNoRouter(newRouterId);

				break;
			}

			case FBS::Request::Method::WORKER_CLOSE_ROUTER:
			{
				CloseRouter(request);

				return;
			}

			case FBS::Request::Method::WORKER_CREATE_WEBRTC_SERVER:
			{
				CreateWebRtcServer(request);

				return;
			}

			case FBS::Request::Method::WORKER_CLOSE_WEBRTC_SERVER:
			{
				CloseWebRtcServer(request);

				return;
			}

			default:
			{
				ForwardRequest(request);

				return;
			}
		}
	}
	catch (const QuorvelTypeError& error)
	{
		// Type errors stay type errors; both kinds get the method name appended, so "Router not
		// found" becomes "Router not found [method:<name>]".
		ThrowTypeError("%s [method:%s]", error.what(), request->methodName.c_str());
	}
	catch (const QuorvelError& error)
	{
		ThrowError("%s [method:%s]", error.what(), request->methodName.c_str());
	}

	// Only "worker.createRouter" gets here. An error of the router's own
	// construction (its id taken by another entity) passes unchanged.
	auto router = std::make_unique<RTC::Router>(this->shared.get(), newRouterId, this);

	// CheckNoRouter above ensures this never replaces an existing router.
	this->mapRouters[newRouterId] = std::move(router);

	request->Accept();
}

void Worker::CloseRouter(Channel::ChannelRequest* request)
{
	const std::string routerId =
		request->GetBody<FBS::Worker::CloseRouterRequest>()->routerId()->str();

	// Called only for its throw on an unknown id, so that erase never runs for a missing router.
	GetRouter(routerId);

	this->mapRouters.erase(routerId);

	request->Accept();
}

void Worker::CreateWebRtcServer(Channel::ChannelRequest* request)
{
	const auto* body = request->GetBody<FBS::Worker::CreateWebRtcServerRequest>();
	const std::string webRtcServerId = body->webRtcServerId()->str();

	// Checked before construction, so a duplicate id never builds a server.
	CheckNoWebRtcServer(webRtcServerId);

	// A constructor that throws leaves nothing behind.
	this->mapWebRtcServers[webRtcServerId] =
		std::make_unique<RTC::WebRtcServer>(this->shared.get(), webRtcServerId, body->listenInfos());

	request->Accept();
}

void Worker::CloseWebRtcServer(Channel::ChannelRequest* request)
{
	const std::string webRtcServerId =
		request->GetBody<FBS::Worker::CloseWebRtcServerRequest>()->webRtcServerId()->str();

	// Called only for its throw on an unknown id.
	GetWebRtcServer(webRtcServerId);

	// Its destructor closes the transports that use it.
	this->mapWebRtcServers.erase(webRtcServerId);

	request->Accept();
}

RTC::WebRtcServer* Worker::GetWebRtcServer(const std::string& id) const
{
	const auto it = this->mapWebRtcServers.find(id);

	if (it == this->mapWebRtcServers.end())
	{
		ThrowError("WebRtcServer not found");
	}

	return it->second.get();
}

void Worker::CheckNoWebRtcServer(const std::string& id) const
{
	if (this->mapWebRtcServers.contains(id))
	{
		ThrowError("a WebRtcServer with same webRtcServerId already exists");
	}
}

void Worker::ForwardRequest(Channel::ChannelRequest* request)
{
	auto* handler =
		this->shared->channelMessageRegistrator->GetChannelRequestHandler(request->handlerId);

	// HandleRequest appends the method name to this error.
	if (!handler)
	{
		ThrowError("Channel request handler with ID %s not found", request->handlerId.c_str());
	}

	handler->HandleRequest(request);
}

void Worker::HandleNotification(Channel::ChannelNotification* notification)
{
	// Handled before any handler lookup; Close() also closes the channel.
	if (notification->event == FBS::Notification::Event::WORKER_CLOSE)
	{
		Close();

		return;
	}

	try
	{
		auto* handler = this->shared->channelMessageRegistrator->GetChannelNotificationHandler(
			notification->handlerId);

		if (!handler)
		{
			ThrowError(
				"Channel notification handler with ID %s not found", notification->handlerId.c_str());
		}

		handler->HandleNotification(notification);
	}
	catch (const QuorvelTypeError& error)
	{
		// Same tagging as in HandleRequest, with the event name in place of the method name.
		ThrowTypeError("%s [event:%s]", error.what(), notification->eventName.c_str());
	}
	catch (const QuorvelError& error)
	{
		ThrowError("%s [event:%s]", error.what(), notification->eventName.c_str());
	}
}

void Worker::OnChannelClosed(Channel::ChannelSocket* /*channel*/)
{
	LogErrorStd("channel remotely closed, closing myself");

	Close();
}

void Worker::OnSignal(SignalHandle* /*signalHandle*/, int signum)
{
	if (this->closed)
	{
		return;
	}

	// Only SIGINT and SIGTERM were added in the constructor; any other number does nothing.
	if (signum == SIGINT || signum == SIGTERM)
	{
		Close();
	}
}

RTC::WebRtcServer*
Worker::OnRouterNeedWebRtcServer(RTC::Router* /*router*/, std::string& webRtcServerId)
{
	const auto it = this->mapWebRtcServers.find(webRtcServerId);

	// Returns null instead of throwing, so the router decides what an unknown server id means.
	return it == this->mapWebRtcServers.end() ? nullptr : it->second.get();
}
