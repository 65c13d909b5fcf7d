/*
 * Turns a transport failure code into an error value, using a Chinese text as the key for the
 * localised description.
 */
#include "telemetry/HttpTransport.h"

#include "foundation/l10n/L10n.h"

namespace tessaly {

HttpError HttpError::make(HttpErrorCode code) {
    // This preset also serves a value outside the enumerators, such as one cast from an integer.
    // Without a default label, compilers can warn when a new code has no case.
    const char* key = "发生未知错误。";
    switch (code) {
    case HttpErrorCode::unknown: break;
    case HttpErrorCode::cancelled: key = "已取消"; break;
    case HttpErrorCode::badURL: key = "网址无效。"; break;
    case HttpErrorCode::timedOut: key = "请求超时。"; break;
    case HttpErrorCode::cannotFindHost: key = "找不到指定主机名的服务器。"; break;
    case HttpErrorCode::cannotConnectToHost: key = "无法连接服务器。"; break;
    case HttpErrorCode::networkConnectionLost: key = "网络连接已中断。"; break;
    case HttpErrorCode::dnsLookupFailed: key = "域名解析失败。"; break;
    case HttpErrorCode::notConnectedToInternet: key = "似乎已断开与互联网的连接。"; break;
    case HttpErrorCode::badServerResponse: key = "服务器响应无效。"; break;
    case HttpErrorCode::dataLengthExceedsMaximum: key = "响应数据过大。"; break;
    case HttpErrorCode::secureConnectionFailed: key = "无法建立与服务器的安全连接。"; break;
    }
    return HttpError{code, L10n::text(key)};
}

}  // namespace tessaly
