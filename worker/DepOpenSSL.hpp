#pragma once

// Once-per-process start-up of OpenSSL; nothing tears it down.
class DepOpenSSL
{
public:
	static void ClassInit();
};
