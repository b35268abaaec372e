/*
 * Real ONC RPC calls over TCP on the loopback interface, within this
 * process: libtirpc's client and server, with the library's record routines
 * as the argument and result routines. The server echoes each call's
 * argument as its result; every message must come back as it was sent, and
 * a reply that fails to encode must reach the client as an error.
 */
#include "record_walk.h"
#include "test_util.h"
#include "zrs_meta.h"

#include <zrsmsg.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr rpcprog_t kProgram = 0x20005A11;
constexpr rpcvers_t kVersion = 1;

/* Procedure k + 1 echoes a record of type kMessages[k]; kOverBound echoes a
 * SIM_PreConfigAATReq_t whose installDirectory it has made longer than its
 * bound, so that the reply fails to encode. */
struct Message {
    const char *type;
    xdrproc_t routine;
};

const Message kMessages[] = {
    {"AlertTestReq", (xdrproc_t)xdr_AlertTestReq},
    {"SetAppTypePropsReq", (xdrproc_t)xdr_SetAppTypePropsReq},
    {"appmanClientByIdRsp", (xdrproc_t)xdr_appmanClientByIdRsp},
    {"ZRMAStandAloneImportReq", (xdrproc_t)xdr_ZRMAStandAloneImportReq},
    {"GenericResp", (xdrproc_t)xdr_GenericResp},
    {"SIM_PreConfigAATReq_t", (xdrproc_t)xdr_SIM_PreConfigAATReq_t},
};
constexpr size_t kCount = sizeof kMessages / sizeof kMessages[0];
constexpr rpcproc_t kOverBound = kCount + 1;
constexpr size_t kInstallDirectoryBound = 1024;

const zrs_meta_type *meta_of(const char *name)
{
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        for (uint32_t k = 0; k < zrs_meta_protocols[i]->ntypes; k++)
            if (strcmp(zrs_meta_protocols[i]->types[k]->name, name) == 0)
                return zrs_meta_protocols[i]->types[k];
    return nullptr;
}

void echo(struct svc_req *req, SVCXPRT *xprt)
{
    if (req->rq_proc == NULLPROC) {
        /* xdr_void takes no arguments: through void (*)(void), the type
         * that converts to any routine type without a warning. */
        svc_sendreply(xprt, (xdrproc_t)(void (*)(void))xdr_void, nullptr);
        return;
    }
    if (req->rq_proc == kOverBound) {
        SIM_PreConfigAATReq_t rec = {};
        if (!svc_getargs(xprt, (xdrproc_t)xdr_SIM_PreConfigAATReq_t, (char *)&rec)) {
            svcerr_decode(xprt);
            return;
        }
        std::string over(kInstallDirectoryBound * 5, 'A');
        char *kept = rec.installDirectory;
        rec.installDirectory = &over[0];
        /* The reply fails to encode; the record is sent all the same. */
        svc_sendreply(xprt, (xdrproc_t)xdr_SIM_PreConfigAATReq_t, (char *)&rec);
        rec.installDirectory = kept;
        svc_freeargs(xprt, (xdrproc_t)xdr_SIM_PreConfigAATReq_t, (char *)&rec);
        return;
    }
    if (req->rq_proc > kCount) {
        svcerr_noproc(xprt);
        return;
    }
    const Message &m = kMessages[req->rq_proc - 1];
    zrs_test::Record rec(meta_of(m.type)->size);
    if (!svc_getargs(xprt, m.routine, rec.data())) {
        svcerr_decode(xprt);
        return;
    }
    svc_sendreply(xprt, m.routine, rec.data());
    svc_freeargs(xprt, m.routine, rec.data());
}

/* Transports the server still holds open, the listener included. */
int open_transports()
{
    int n = 0;
    for (int i = 0; i < svc_max_pollfd; i++)
        n += svc_pollfd[i].fd >= 0;
    return n;
}

/* An echo server on 127.0.0.1, served by its own thread. */
class EchoServer {
public:
    EchoServer()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, (sockaddr *)&addr_, &len) != 0)
            return;
        xprt_ = svc_vc_create(fd, 0, 0);
        /* Protocol 0: not announced to a port mapper. */
        if (xprt_ == nullptr || !svc_register(xprt_, kProgram, kVersion, echo, 0))
            return;
        thread_ = std::thread([this] { serve(); });
    }

    ~EchoServer()
    {
        /* Serve until every client connection has been closed and released. */
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (open_transports() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        svc_unregister(kProgram, kVersion);
        if (xprt_ != nullptr)
            svc_destroy(xprt_);
    }

    bool running() const { return thread_.joinable(); }
    sockaddr_in address() const { return addr_; }

private:
    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> fds(svc_pollfd, svc_pollfd + svc_max_pollfd);
            int n = poll(fds.data(), fds.size(), 10);
            if (n > 0)
                svc_getreq_poll(fds.data(), n);
        }
    }

    sockaddr_in addr_ = {};
    SVCXPRT *xprt_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

/* A client connected to an echo server of its own. */
class OncRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        sockaddr_in addr = server.address();
        int sock = RPC_ANYSOCK;
        client = clnttcp_create(&addr, kProgram, kVersion, &sock, 0, 0);
        ASSERT_NE(nullptr, client) << clnt_spcreateerror("clnttcp_create");
    }
    void TearDown() override
    {
        if (client != nullptr)
            clnt_destroy(client);
    }

    EchoServer server;
    CLIENT *client = nullptr;
    const timeval timeout = {10, 0};
};

TEST_F(OncRpc, MessagesOfSeveralProtocolsTravelAsCallArgumentsAndResults)
{
    for (size_t k = 0; k < kCount; k++) {
        const Message &m = kMessages[k];
        SCOPED_TRACE(m.type);
        const zrs_meta_type *t = meta_of(m.type);
        ASSERT_NE(nullptr, t);
        zrs_test::Record sent(t->size), back(t->size);
        zrs_test::Filler fill;
        fill.type(t, sent.data(), 0);

        enum clnt_stat st = clnt_call(client, (rpcproc_t)(k + 1), m.routine, sent.data(),
                                      m.routine, back.data(), timeout);
        ASSERT_EQ(RPC_SUCCESS, st) << clnt_sperrno(st);
        EXPECT_EQ("", zrs_test::differs(t, sent.data(), back.data()));

        EXPECT_TRUE(clnt_freeres(client, m.routine, back.data()));
        EXPECT_EQ("", zrs_test::still_allocated(t, back.data()));
        XDR fr = {};
        fr.x_op = XDR_FREE;
        EXPECT_EQ(1, t->xdr(&fr, sent.data()));
    }
}

/*
 * A reply that fails to encode reaches the client as an error, never as a
 * reply carrying what an earlier reply left in the server's buffers; the
 * connection serves the next call.
 */
TEST_F(OncRpc, AReplyThatFailsToEncodeIsAnErrorAndTheConnectionGoesOn)
{
    const xdrproc_t routine = (xdrproc_t)xdr_SIM_PreConfigAATReq_t;
    const rpcproc_t echo_proc = kCount;
    ASSERT_STREQ("SIM_PreConfigAATReq_t", kMessages[echo_proc - 1].type);

    std::string dir(1000, 'P');
    SIM_PreConfigAATReq_t sent = {};
    sent.installDirectory = &dir[0];
    for (rpcproc_t proc : {echo_proc, kOverBound, echo_proc}) {
        SCOPED_TRACE(proc);
        SIM_PreConfigAATReq_t back = {};
        enum clnt_stat st = clnt_call(client, proc, routine, (char *)&sent, routine,
                                      (char *)&back, timeout);
        if (proc == kOverBound) {
            EXPECT_EQ(RPC_CANTDECODERES, st) << clnt_sperrno(st);
            EXPECT_TRUE(back.installDirectory == nullptr ||
                        strchr(back.installDirectory, 'P') == nullptr);
        } else {
            ASSERT_EQ(RPC_SUCCESS, st) << clnt_sperrno(st);
            ASSERT_NE(nullptr, back.installDirectory);
            EXPECT_EQ(dir, back.installDirectory);
        }
        EXPECT_TRUE(clnt_freeres(client, routine, (char *)&back));
    }
}

} // namespace
