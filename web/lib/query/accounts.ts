"use client";
// Accounts: the active session, the stored accounts, signing in and out, switching and forgetting.
import { queryOptions, useQuery, type QueryClient } from "@tanstack/react-query";
import { api, type AuthSession } from "@/lib/api";
import { invalidate, mutation, mutationHook, STALE_TIMES, type MutationTable } from "./shared";

export const accountKeys = {
  session: ["auth-session"] as const,
  accounts: ["auth-accounts"] as const,
};

// Each change answers one half: it is written at once and the other half is refetched.
export const accountEffects = {
  sessionReplaced: (qc: QueryClient, session: AuthSession | null) => {
    qc.setQueryData(accountKeys.session, session ?? null);
    return invalidate(qc, accountKeys.accounts);
  },
  accountsReplaced: (qc: QueryClient, accounts: AuthSession[]) => {
    qc.setQueryData(accountKeys.accounts, accounts);
    return invalidate(qc, accountKeys.session);
  },
};

export const accountMutations = {
  signInMicrosoft: (qc: QueryClient) =>
    mutation((_: void) => api.auth.loginMicrosoft(), (session) => accountEffects.sessionReplaced(qc, session)),
  signInOffline: (qc: QueryClient) =>
    mutation(
      (username: string) => api.auth.loginOffline(username),
      (session) => accountEffects.sessionReplaced(qc, session),
    ),
  switchAccount: (qc: QueryClient) =>
    mutation(
      (profileId: string) => api.auth.switchAccount(profileId),
      (session) => accountEffects.sessionReplaced(qc, session),
    ),
  signOut: (qc: QueryClient) =>
    mutation((_: void) => api.auth.logout(), () => accountEffects.sessionReplaced(qc, null)),
  removeAccount: (qc: QueryClient) =>
    mutation(
      (profileId: string) => api.auth.removeAccount(profileId),
      (accounts) => accountEffects.accountsReplaced(qc, accounts),
    ),
} satisfies MutationTable;

// The active session: what the shell waits on before it draws the sign-in screen or the signed-in layout.
export const sessionQuery = queryOptions({
  queryKey: accountKeys.session,
  queryFn: () => api.auth.getSession(),
  staleTime: STALE_TIMES["auth-session"],
});

export const useSession = () => useQuery(sessionQuery);

export const useAccounts = () =>
  useQuery({
    queryKey: accountKeys.accounts,
    queryFn: () => api.auth.listAccounts(),
    staleTime: STALE_TIMES["auth-accounts"],
  });

export const useSignInMicrosoft = mutationHook(accountMutations.signInMicrosoft);
export const useSignInOffline = mutationHook(accountMutations.signInOffline);
export const useSwitchAccount = mutationHook(accountMutations.switchAccount);
export const useSignOut = mutationHook(accountMutations.signOut);
export const useRemoveAccount = mutationHook(accountMutations.removeAccount);
