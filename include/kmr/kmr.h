#pragma once

/// The whole public interface of libkmr.

// Foundation
#include <kmr/KAtomic.h>
#include <kmr/KBase64.h>
#include <kmr/KBaseLib.h>
#include <kmr/KCharsetConv.h>
#include <kmr/KJson.h>
#include <kmr/KMD5.h>
#include <kmr/KMessageQueue.h>
#include <kmr/KModule.h>
#include <kmr/KPrintLog.h>
#include <kmr/KRefObj.h>
#include <kmr/KRefPool.h>
#include <kmr/KStr.h>
#include <kmr/KSync.h>
#include <kmr/KSysUtil.h>
#include <kmr/KThread.h>
#include <kmr/KThreadSafety.h>
#include <kmr/KTime.h>
#include <kmr/KTimerHandler.h>
#include <kmr/KTimerMgr.h>
#include <kmr/KXml.h>

// Network engine
#include <kmr/KNetEngine.h>
#include <kmr/KNetUtil.h>
#include <kmr/KSocketHandle.h>
#include <kmr/KSocketHandler.h>

// HTTP
#include <kmr/KHttp.h>
#include <kmr/KHttpAuthInfo.h>
#include <kmr/KHttpClient.h>
#include <kmr/KHttpServer.h>
#include <kmr/KHttpSession.h>

// Message bus and ESB services
#include <kmr/ESBProtocol.h>
#include <kmr/ESBService.h>
#include <kmr/IProfiles.h>
#include <kmr/ISession.h>
#include <kmr/KFuncMap.h>
#include <kmr/KMsg.h>
#include <kmr/KMsgBus.h>
#include <kmr/KMsgHandler.h>
#include <kmr/KTrader.h>
#include <kmr/PluginHandler.h>

// Status and system services
#include <kmr/KDMI.h>
#include <kmr/KExceptionHandler.h>
#include <kmr/KSerialPort.h>
#include <kmr/KStatus.h>
#include <kmr/KStatusServer.h>
#include <kmr/StreamAnalysis.h>
