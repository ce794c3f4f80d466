#pragma once

// Once-per-process installation of the congestion-control field trials.
class DepLibWebRTC
{
public:
	static void ClassInit();
	static void ClassDestroy();
};
