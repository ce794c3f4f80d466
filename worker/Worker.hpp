#pragma once

#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/worker_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/transports/WebRtcServer.hpp"
#include "worker/handles/SignalHandle.hpp"

// The root of one worker: serves the worker-level requests, forwards every
// other request and notification to the entity registered under its handler
// id, and owns the routers. Its constructor runs the event loop and returns
// once the worker has closed and every handle is gone.
class Worker : public Channel::ChannelSocket::Listener,
							 public SignalHandle::Listener,
							 public RTC::Router::Listener
{
public:
	explicit Worker(Channel::ChannelSocket* channelSocket);
	Worker(const Worker&) = delete;
	Worker& operator=(const Worker&) = delete;
	~Worker() override;

public:
	flatbuffers::Offset<FBS::Worker::DumpResponse>
	FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
	flatbuffers::Offset<FBS::Worker::ResourceUsageResponse>
	FillBufferResourceUsage(flatbuffers::FlatBufferBuilder& builder) const;

private:
	void Close();
	RTC::Router* GetRouter(const std::string& id) const;
	void CheckNoRouter(const std::string& id) const;
	void CloseRouter(Channel::ChannelRequest* request);
	void CreateWebRtcServer(Channel::ChannelRequest* request);
	void CloseWebRtcServer(Channel::ChannelRequest* request);
	RTC::WebRtcServer* GetWebRtcServer(const std::string& id) const;
	void CheckNoWebRtcServer(const std::string& id) const;
	void ForwardRequest(Channel::ChannelRequest* request);

	// Channel::ChannelSocket::RequestHandler.
public:
	void HandleRequest(Channel::ChannelRequest* request) override;

	// Channel::ChannelSocket::NotificationHandler.
public:
	void HandleNotification(Channel::ChannelNotification* notification) override;

	// Channel::ChannelSocket::Listener.
public:
	void OnChannelClosed(Channel::ChannelSocket* channel) override;

	// SignalHandle::Listener.
public:
	void OnSignal(SignalHandle* signalHandle, int signum) override;

	// RTC::Router::Listener.
public:
	RTC::WebRtcServer*
	OnRouterNeedWebRtcServer(RTC::Router* router, std::string& webRtcServerId) override;

private:
	// Owned by the entry function; closed, not deleted, here.
	Channel::ChannelSocket* channel { nullptr };
	std::unique_ptr<SignalHandle> signalHandle;
	std::unique_ptr<RTC::Shared> shared;
	absl::flat_hash_map<std::string, std::unique_ptr<RTC::Router>> mapRouters;
	absl::flat_hash_map<std::string, std::unique_ptr<RTC::WebRtcServer>> mapWebRtcServers;
	bool closed { false };
};
